// The code dialog's settings file: where it lives, how "Image" is read, and that storing it
// keeps everything else in the file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "tests/testing/process_runner.h"
#include "ui/dialog_settings.h"

namespace quorvel {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Sets or removes an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DialogSettingsTest, DefaultPathFollowsTheConfigurationFolder) {
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/x/conf");
    ScopedEnv home("HOME", "/h/me");
    EXPECT_EQ(DialogSettings::DefaultPath(), "/x/conf/quorvel/quorvel.ini");
  }
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv config("XDG_CONFIG_HOME", unset);
    ScopedEnv home("HOME", "/h/me");
    EXPECT_EQ(DialogSettings::DefaultPath(), "/h/me/.config/quorvel/quorvel.ini");
  }
}

TEST(DialogSettingsTest, ImageIsAnIntegerAndAnythingButZeroIsTrue) {
  struct Case {
    const char* file;  // nullptr: no file at all
    bool expected;
  };
  const Case cases[] = {
      {nullptr, false},
      {"", false},
      {"[Settings]\nImage=1\n", true},
      {"[Settings]\nImage=0\n", false},
      {"[Settings]\nImage=-1\n", true},
      {"[Settings]\nImage=7", true},
      {"[Settings]\nImage=true\n", false},
      {"[Settings]\nImage=\n", false},
      {"[settings]\r\n  image = 1 \r\n", true},
      {"[Other]\nImage=1\n[Settings]\nText=1\n", false},
      {"[Settings]\n;Image=1\n", false},
      {"[Settings]\nImageX=1\nImage=1\n", true},
  };
  TempDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    std::string path = folder.File("q.ini");
    std::remove(path.c_str());
    if (c.file) WriteFileBytes(path, c.file);
    EXPECT_EQ(DialogSettings(path).ReadStretch(), c.expected);
  }
}

TEST(DialogSettingsTest, WritingKeepsTheRestOfTheFile) {
  struct Case {
    const char* name;
    std::string before;
    bool value;
    std::string after;
  };
  const Case cases[] = {
      {"no file", "", true, "[Settings]\nImage=1\n"},
      {"replaces the value where it stands", "; kept\n[Settings]\nImage=1\nOther=x\n[More]\nA=1\n",
       false, "; kept\n[Settings]\nImage=0\nOther=x\n[More]\nA=1\n"},
      {"adds the key at the end of its section", "[Settings]\nOther=x\n\n[More]\nImage=5\n", true,
       "[Settings]\nOther=x\nImage=1\n\n[More]\nImage=5\n"},
      {"adds the section", "[More]\nA=1\n", true, "[More]\nA=1\n[Settings]\nImage=1\n"},
      {"keeps CR LF line ends", "[Settings]\r\nImage=0\r\n", true, "[Settings]\r\nImage=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    std::string path = folder.File("conf/quorvel/quorvel.ini");
    if (!c.before.empty()) {
      ASSERT_EQ(mkdir(folder.File("conf").c_str(), 0700), 0);
      ASSERT_EQ(mkdir(folder.File("conf/quorvel").c_str(), 0700), 0);
      WriteFileBytes(path, c.before);
    }
    DialogSettings settings(path);
    ASSERT_TRUE(settings.StoreStretch(c.value));
    EXPECT_EQ(ReadFileBytes(path), c.after);
    EXPECT_EQ(settings.ReadStretch(), c.value);

    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder.File("conf/quorvel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

TEST(DialogSettingsTest, UnwritablePlaceReportsFailureAndLeavesNoTemporaryFile) {
  TempDir folder;
  // A file stands where the folder would have to be.
  WriteFileBytes(folder.File("conf"), "not a folder");
  EXPECT_FALSE(DialogSettings(folder.File("conf/quorvel/quorvel.ini")).StoreStretch(true));
  EXPECT_EQ(ReadFileBytes(folder.File("conf")), "not a folder");
}

}  // namespace
}  // namespace quorvel
