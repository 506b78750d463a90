/*
 * Tests FileRunLog, which appends a time-stamped line per WriteLog call to the stored log file and
 * reports failures as tagged message boxes. The tests change stored.logFile, the passwords and the
 * run settings after the log is built, and expect each WriteLog to use their current values. The
 * fake clock fixes the time stamp, so whole lines and file bytes can be compared exactly;
 * boxes.shown records every report.
 */
#include "run/file_run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "support/text_codec.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_message_boxes.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using testing::FakeClock;
using testing::FakeMessageBoxes;
using testing::ReadFileBytes;
using testing::TempDir;

class FileRunLogTest : public ::testing::Test {
 protected:
  TempDir dir;
  RunSettings settings;
  StoredSettings stored;
  FakeClock clock;
  FakeMessageBoxes boxes;
  // Declared last, so it is constructed after every object it is given.
  FileRunLog log{settings, stored, clock, boxes};
};

TEST_F(FileRunLogTest, AppendsWholeLinesInWindows1251WithCrLf) {
  stored.logFile = dir.File("run.log");
  testing::WriteFileBytes(stored.logFile, "earlier line\r\n");
  // With markFlag set, the mark goes in as a tab-separated field after the time stamp.
  settings.markFlag = true;
  settings.mark = "M";
  // The expected bytes show the CR LF inside the message starting no new line in the file, so one
  // entry stays one line.
  log.WriteLog("Сообщение:  два\r\nслова");
  // An empty message still gets a whole line with its time stamp and mark.
  log.WriteLog("");
  // A character that Windows-1251 lacks is a "?" in the log.
  log.WriteLog("Grüße 😀");
  // The earlier line survives: the file is appended to, not replaced.
  EXPECT_EQ(ReadFileBytes(stored.logFile),
            "earlier line\r\n06.12.26 09:30:05\tM\t"
            "\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5: \xE4\xE2\xE0 \xF1\xEB\xEE\xE2\xE0"
            "\r\n06.12.26 09:30:05\tM\t\r\n"
            "06.12.26 09:30:05\tM\tGr??e ?\r\n");
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(FileRunLogTest, EveryEntryHasTheStoredPasswordsMasked) {
  stored.logFile = dir.File("run.log");
  stored.password = "пароль1";
  stored.proxyPassword = "proxy pass";
  // Read at every entry: the run stores the passwords after the log has been made.
  log.WriteLog("Request: http://gw/?p=пароль1&q=proxy+pass");
  log.WriteLog(
      "Header:Authorization: Basic dXNlcjpwYXNz\r\nX: %D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C1");
  // Each password, whether plain, plus-encoded or percent-encoded, is cut to its first two
  // characters followed by "... :)", a Basic authorization value is replaced by "... :)", and the
  // entry's CR LF becomes a blank.
  EXPECT_EQ(
      ReadFileBytes(stored.logFile),
      Utf8ToCp1251Lossy("06.12.26 09:30:05\tRequest: http://gw/?p=па... :)&q=pr... :)\r\n"
                        "06.12.26 09:30:05\tHeader:Authorization: Basic ... :) X: па... :)\r\n"));
}

TEST_F(FileRunLogTest, CreatesTheFileWithTheProcessUmask) {
  // A monitoring group may read the log when the umask lets it, as with any other program.
  for (auto [mask, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {027, 0640}, {077, 0600}}) {
    // A fresh name per mask, so each file is created under that umask rather than reopened.
    stored.logFile = dir.File("new" + std::to_string(mask) + ".log");
    mode_t previous = umask(mask);
    log.WriteLog("first");
    // Restored before the asserts, so a failure leaves the process umask as it was.
    umask(previous);
    struct stat info {};
    ASSERT_EQ(stat(stored.logFile.c_str(), &info), 0);
    // Only the permission bits are compared: 0666 without the masked bits, e.g. 027 gives 0640.
    EXPECT_EQ(info.st_mode & 0777, mode) << std::oct << mask;
  }
}

TEST_F(FileRunLogTest, EmptyPathTouchesNothingAndReportsNothing) {
  log.WriteLog("dropped");
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(FileRunLogTest, CyrillicPathNamesTheUtf8File) {
  stored.logFile = dir.File("журнал.log");
  log.WriteLog("x");
  EXPECT_EQ(ReadFileBytes(dir.File("журнал.log")), "06.12.26 09:30:05\tx\r\n");
}

TEST_F(FileRunLogTest, ReportsOpenFailureWithTagInEveryMode) {
  // Quiet mode does not silence the report.
  settings.quiet = true;
  stored.logFile = dir.File("missing-folder/run.log");
  log.WriteLog("entry");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            std::string("QUORVEL(585) Ошибка открытия файла: ") + stored.logFile);
  // The log does not create the missing folder.
  EXPECT_EQ(access(dir.File("missing-folder").c_str(), F_OK), -1);
}

TEST_F(FileRunLogTest, ReportsShortWriteWithTag) {
  // Every write to /dev/full fails with "no space left".
  stored.logFile = "/dev/full";
  log.WriteLog("entry");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "QUORVEL(580) Ошибка записи в файл: /dev/full");
}

TEST_F(FileRunLogTest, ReportsAnExceptionWhileWritingWithTag) {
  // The failure of the first box (while the write is reported) stands for a failure inside the
  // write; it must be reported with its own tag and must not reach the caller.
  stored.logFile = "/dev/full";
  int calls = 0;
  boxes.onShow = [&](const std::string&) {
    // Only the first box throws, so the second box, the report of that exception, is recorded.
    if (++calls == 1) throw std::runtime_error("disk gone");
  };
  EXPECT_NO_THROW(log.WriteLog("entry"));
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].text, "QUORVEL(583) Ошибка записи в файл: disk gone");
}

TEST_F(FileRunLogTest, TwoProcessesAppendingInterleaveWholeLines) {
  stored.logFile = dir.File("shared.log");
  constexpr int kLines = 400;
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    // Each child has its own copy of the fixture, so its boxes record only its own failures, which
    // it returns as the exit status.
    children[child] = fork();
    ASSERT_GE(children[child], 0);
    if (children[child] == 0) {
      for (int i = 0; i < kLines; ++i) {
        // The 200-character tail makes each line long, so lines torn by interleaved writes would
        // fail the checks below.
        log.WriteLog("writer " + std::to_string(child) + " line " + std::to_string(i) +
                     std::string(200, 'x'));
      }
      // _exit skips the test framework's teardown in the child, leaving all reporting to the
      // parent.
      _exit(boxes.shown.empty() ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(ReadFileBytes(stored.logFile));
  std::set<std::string> seen;
  std::string line;
  int count = 0;
  // getline splits at "\n", so each whole line must still end in the "\r" of its CR LF.
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(line.back(), '\r');
    ASSERT_EQ(line.rfind("06.12.26 09:30:05\twriter ", 0), 0u) << line;
    // The last 201 characters are the 200 "x" and the "\r".
    ASSERT_EQ(line.substr(line.size() - 201), std::string(200, 'x') + "\r");
    seen.insert(line);
  }
  EXPECT_EQ(count, 2 * kLines);
  // 800 lines with 800 distinct values: each child's line appears exactly once.
  EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kLines));
}

}  // namespace
}  // namespace quorvel
