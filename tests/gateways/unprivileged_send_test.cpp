// A whole send as an ordinary user. Every other whole-program test runs as whoever runs the
// suite, in CI root, and as root quorvel starts the browser with --no-sandbox. Here the run is
// made as the user nobody (when the suite runs as root) in a HOME that user owns, so the browser
// runs with its sandbox, as it does for everyone who uses quorvel.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/gateways/stand_ins.h"
#include "tests/testing/program_home.h"

namespace quorvel::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// Gives the folder and everything in it to that user.
void GiveTo(const std::string& folder, uid_t user, gid_t group) {
  ASSERT_EQ(chown(folder.c_str(), user, group), 0) << folder;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    ASSERT_EQ(lchown(entry.path().c_str(), user, group), 0) << entry.path();
  }
}

// The browser quorvel would start, found as quorvel finds it for a hidden window.
std::string HeadlessBrowser() {
  for (const char* path : {"/usr/lib/chromium/chromium-headless-shell",
                           "/usr/bin/chromium-headless-shell", "/usr/lib/chromium/chromium"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(UnprivilegedSendTest, NobodySendsWithTheBrowserInItsSandbox) {
  std::string browser = HeadlessBrowser();
  if (browser.empty()) GTEST_SKIP() << "no Chromium installed";
  JasminStandIn gateway("ivan", "s3cret-Pass");
  ProgramHome home;
  WriteFileBytes(home.File("jasmin.jss"),
                 ExampleScenario("jasmin", {{"Gateway", gateway.Address()}}));
  // The browser through a script that writes down its arguments first. Its name keeps
  // "headless-shell", by which quorvel knows the kind of browser it starts.
  std::string wrapper = home.File("recording-headless-shell");
  WriteFileBytes(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + home.File("browser-arguments") +
                              "\"\nexec " + browser + " \"$@\"\n");
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);

  ProcessOptions options = home.Options();
  options.env["QUORVEL_BROWSER"] = wrapper;
  std::vector<std::string> argv;
  if (geteuid() == 0) {
    GiveTo(home.path(), kNobody, kNoGroup);
    argv = {"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNoGroup),
            "--clear-groups", "--"};
  }
  argv.insert(argv.end(), {QUORVEL_BINARY, "-T", "-U", "ivan", "-P", "s3cret-Pass", "-J", "jasmin",
                           "+79001234567", "Привет от обычного пользователя"});
  ProcessResult result = RunProcess(argv, options);

  EXPECT_EQ(result.exitStatus, 200) << result.out << result.err;
  EXPECT_THAT(result.err, HasSubstr("Сообщение успешно отправлено!"));
  auto taken = gateway.Taken();
  ASSERT_EQ(taken.size(), 1u) << result.err;
  EXPECT_EQ(taken[0].text, "Привет от обычного пользователя");

  // The browser ran as this user, with its sandbox.
  std::vector<std::string> arguments = Lines(ReadFileBytes(home.File("browser-arguments")));
  ASSERT_FALSE(arguments.empty()) << "the browser was not started through the wrapper";
  EXPECT_THAT(arguments, Not(Contains("--no-sandbox")));
  struct stat settings {};
  ASSERT_EQ(stat(home.File("home/.config/quorvel/settings.reg").c_str(), &settings), 0);
  EXPECT_EQ(settings.st_uid, geteuid() == 0 ? kNobody : geteuid());
  home.ExpectNoBrowserLeft();
}

}  // namespace
}  // namespace quorvel::testing
