// support/base: the atomic file write and the user's folders, which the settings, the code
// dialog and the outbox all take from here.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/base/atomic_file.h"
#include "support/base/user_folders.h"
#include "tests/testing/process_runner.h"
#include "tests/testing/scoped_environment.h"

namespace quorvel {
namespace {

using testing::ReadFileBytes;
using testing::ScopedEnvironment;
using testing::TempDir;
using testing::WriteFileBytes;

// A restrictive umask of 0077 would strip the group and other bits from a newly created file, so
// the 0644 check below shows that the write gives the file the mode it was asked for.
TEST(AtomicFileTest, ReplacesTheFileWholeWithItsModeAndLeavesNoTemporary) {
  TempDir dir;
  WriteFileBytes(dir.File("settings"), "old");
  mode_t oldMask = umask(0077);
  ErrorOr<void> written =
      WriteFileAtomically(dir.path(), "settings", "new text", 0644, FolderSync::Required);
  umask(oldMask);
  ASSERT_TRUE(written) << written.Reason();
  EXPECT_EQ(ReadFileBytes(dir.File("settings")), "new text");
  struct stat info {};
  ASSERT_EQ(stat(dir.File("settings").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "the umask must not take bits the reader needs";
  // Counting the folder's entries shows that whatever the write used on the way is gone: only the
  // target file, one entry, may remain.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(AtomicFileTest, AFolderThatIsNotThereFailsWithTheSystemsReason) {
  TempDir dir;
  ErrorOr<void> written =
      WriteFileAtomically(dir.File("none"), "file", "x", 0600, FolderSync::BestEffort);
  EXPECT_FALSE(written);
  // The failure leaves the system's ENOENT in errno, and the reason ends with the system's own
  // text for that error.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(written.Reason(),
            "cannot write in " + dir.File("none") + ": No such file or directory");
}

TEST(UserFoldersTest, OneAnswerForEveryPartOfTheProgram) {
  const std::string passwordHome = getpwuid(getuid())->pw_dir;
  // Each case gives two environment inputs and the folders expected for them. An absolute
  // XDG_CONFIG_HOME gets quorvel appended. Otherwise, whether unset, empty or relative like conf,
  // the result is HOME plus .config/quorvel, and HOME itself falls back to the password entry when
  // it is not absolute.
  struct Case {
    const char* config;  // nullptr: unset
    const char* home;    // nullptr: unset
    std::string home_folder;
    std::string config_folder;
  } cases[] = {
      {"/x/conf", "/h/me", "/h/me", "/x/conf/quorvel"},
      {nullptr, "/h/me", "/h/me", "/h/me/.config/quorvel"},
      {"", "/h/me", "/h/me", "/h/me/.config/quorvel"},
      // Relative folders are not taken: they would depend on the working folder.
      {"conf", "/h/me", "/h/me", "/h/me/.config/quorvel"},
      // Monitoring systems and cron start programs with next to no environment.
      {nullptr, nullptr, passwordHome, passwordHome + "/.config/quorvel"},
      {nullptr, "", passwordHome, passwordHome + "/.config/quorvel"},
      {nullptr, "me", passwordHome, passwordHome + "/.config/quorvel"},
  };
  for (const Case& c : cases) {
    // Both variables are set or unset explicitly in every case, so no case depends on what the
    // previous one left.
    ScopedEnvironment environment;
    if (c.config) {
      environment.Set("XDG_CONFIG_HOME", c.config);
    } else {
      environment.Unset("XDG_CONFIG_HOME");
    }
    if (c.home) {
      environment.Set("HOME", c.home);
    } else {
      environment.Unset("HOME");
    }
    std::string label =
        std::string(c.config ? c.config : "(unset)") + " " + (c.home ? c.home : "(unset)");
    EXPECT_EQ(HomeFolder(), c.home_folder) << label;
    EXPECT_EQ(ProgramConfigFolder(), c.config_folder) << label;
  }
}

}  // namespace
}  // namespace quorvel
