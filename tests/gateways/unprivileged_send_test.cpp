// A whole send as an ordinary user. Every other whole-program test runs as whoever runs the
// suite, in CI root, and as root quorvel starts the browser with --no-sandbox. Here the run is
// made as the user nobody (when the suite runs as root) in a HOME that user owns, so the browser
// runs with its sandbox, as it does for everyone who uses quorvel.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/gateways/stand_ins.h"
#include "tests/testing/processes.h"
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

// The processes below that one, from the parent links in /proc.
std::vector<int> Descendants(int root) {
  std::map<int, std::vector<int>> children;
  for (const ProcessEntry& process : ListProcesses()) {
    children[process.parent].push_back(process.pid);
  }
  std::vector<int> found, pending = {root};
  while (!pending.empty()) {
    int pid = pending.back();
    pending.pop_back();
    for (int child : children[pid]) {
      found.push_back(child);
      pending.push_back(child);
    }
  }
  return found;
}

// What shows that a browser's page process is sandboxed: a seccomp filter on it, and a user
// namespace of its own (Chromium's namespace sandbox).
struct PageProcess {
  int pid;
  std::string seccomp;     // the Seccomp field of its status: "2" for a filter
  std::string namespace_;  // its user namespace
};

std::vector<PageProcess> PageProcessesBelow(int root) {
  std::vector<PageProcess> found;
  for (int pid : Descendants(root)) {
    std::string base = "/proc/" + std::to_string(pid);
    std::string cmdline = ReadFileBytes(base + "/cmdline");
    if (cmdline.find("--type=renderer") == std::string::npos) continue;
    std::smatch seccomp;
    std::string status = ReadFileBytes(base + "/status");
    std::regex_search(status, seccomp, std::regex(R"(Seccomp:\s*(\d+))"));
    found.push_back({pid, seccomp.size() > 1 ? seccomp[1].str() : "",
                     std::filesystem::read_symlink(base + "/ns/user").string()});
  }
  return found;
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
    // nobody must be able to walk down to the folder it is given.
    for (auto folder = std::filesystem::path(home.path()).parent_path();
         folder != folder.root_path(); folder = folder.parent_path()) {
      struct stat mode {};
      ASSERT_EQ(stat(folder.c_str(), &mode), 0) << folder;
      ASSERT_TRUE(mode.st_mode & S_IXOTH)
          << "the user nobody cannot enter " << folder
          << ": run the test with TMPDIR set to a folder every user can enter";
    }
    GiveTo(home.path(), kNobody, kNoGroup);
    argv = {"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNoGroup),
            "--clear-groups", "--"};
  }
  argv.insert(argv.end(), {QUORVEL_BINARY, "-T", "-U", "ivan", "-P", "s3cret-Pass", "-J", "jasmin",
                           "+79001234567", "Привет от обычного пользователя"});
  // The stand-in holds the request open until the test has looked at the browser's processes.
  std::promise<void> asked, looked;
  std::shared_future<void> lookedDone = looked.get_future().share();
  std::atomic<bool> first = true;
  gateway.SetBeforeAnswer([&] {
    if (first.exchange(false)) {
      asked.set_value();
      lookedDone.wait();
    }
  });
  // Lets the request go whatever happens below, so that the site can stop.
  struct Release {
    std::promise<void>& promise;
    bool done = false;
    void operator()() {
      if (!done) promise.set_value();
      done = true;
    }
    ~Release() { (*this)(); }
  } release{looked};

  StartedProcess program = StartProcess(argv, options);
  std::vector<PageProcess> pages;
  if (asked.get_future().wait_for(std::chrono::seconds(180)) == std::future_status::ready) {
    pages = PageProcessesBelow(program.Pid());
  } else {
    ADD_FAILURE() << "the request never came";
  }
  release();
  ProcessResult result = program.Finish();

  // Its page ran sandboxed: under a seccomp filter, in a user namespace of its own.
  std::string ownNamespace = std::filesystem::read_symlink("/proc/self/ns/user").string();
  ASSERT_FALSE(pages.empty()) << "no page process of the browser was found";
  for (const PageProcess& page : pages) {
    SCOPED_TRACE(page.pid);
    EXPECT_EQ(page.seccomp, "2");
    EXPECT_NE(page.namespace_, ownNamespace);
  }
  EXPECT_EQ(result.exitStatus, 200) << result.out << result.err;
  EXPECT_THAT(result.err, HasSubstr("Сообщение успешно отправлено!"));
  auto taken = gateway.Taken();
  ASSERT_EQ(taken.size(), 1u) << result.err;
  EXPECT_EQ(taken[0].text, "Привет от обычного пользователя");

  // quorvel started the browser without switching its sandbox off, as this user.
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
