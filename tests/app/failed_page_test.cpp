/*
 * Tests how the page of a failed send is kept beside the log. KeptPageFilesBeside builds the .html
 * and .png names from the log path, a time, a run number and a send count. SendPageWanted decides
 * which outcomes are worth keeping. FailedPageKeeper takes one SendOutcome per send, asks the fake
 * browser for the shown page and writes both files, logging an entry for each file saved or not
 * saved. In the fixture every send handed to the keeper moves the count that ends the file names
 * on by one, whether or not that send is kept.
 */
#include "app/failed_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_send_browser.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using testing::FakeClock;
using testing::FakeSendBrowser;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Bytes the kept picture must hold; the fake browser's picture is expected to equal them, and the
// last test sets it back to them.
const char kPng[] = "\x89PNG\r\n\x1a\n";

// Only a dot in the last path component starts an extension, and a leading dot, as in .smslog,
// does not; the fake clock's fixed time supplies the date-time part of every name.
TEST(KeptPageFilesTest, NamesFollowTheLogWithoutItsExtension) {
  FakeClock clock;  // 2026-12-06 09:30:05
  struct Case {
    std::string log;
    std::string stem;
  } cases[] = {
      {"/var/log/sms.log", "/var/log/sms"},
      {"/var/log/sms", "/var/log/sms"},
      // Only the file's own extension goes.
      {"/var/log.d/sms", "/var/log.d/sms"},
      {"/var/log/sms.old.log", "/var/log/sms.old"},
      {"/home/me/.smslog", "/home/me/.smslog"},
      {"sms.log", "sms"},
  };
  for (const Case& c : cases) {
    // 4242 and 3 become the last two dash-separated fields of each name, before the extension.
    KeptPageFiles files = KeptPageFilesBeside(c.log, clock.now, 4242, 3);
    EXPECT_EQ(files.markup, c.stem + "-20261206-093005-4242-3.html") << c.log;
    EXPECT_EQ(files.screenshot, c.stem + "-20261206-093005-4242-3.png") << c.log;
  }
}

// Of these cases only the accepted send and the one cut short by kRunQuit are not kept; a refusal,
// a button error and an unread page all are.
TEST(KeptPageFilesTest, OnlyAFailedSendThatRanToItsEndIsKept) {
  struct Case {
    const char* what = "";
    SendOutcome outcome;
    bool kept = false;
  } cases[] = {
      {"accepted", {200, true, "OK", "", 0, SendEnd::kCompleted, {}}, false},
      {"refused", {0, true, "Wrong number", "Wrong number", 0, SendEnd::kCompleted, {}}, true},
      {"no form sent",
       {-1, false, "", "QUORVEL(798) The button cannot be clicked", {}, SendEnd::kCompleted, {}},
       true},
      // The page could not be read: the run counts it as sent, but nothing judged it.
      {"not judged", {200, false, "", "", 0, SendEnd::kCompleted, {}}, true},
      {"cut short", {-1, false, "", "", {}, SendEnd::kRunQuit, {}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SendPageWanted(c.outcome), c.kept) << c.what;
}

class FailedPageKeeperTest : public ::testing::Test {
 protected:
  // Debug mode on and a log file set are both needed before the keeper reads any page, as the test
  // that clears each one in turn shows.
  FailedPageKeeperTest() {
    settings_.debugMode = true;
    stored_.logFile = dir_.File("sms.log");
  }

  // Hands the keeper the outcome of one send.
  void AfterSend(const SendOutcome& outcome) { keeper_.AfterSend(outcome); }
  // A completed, refused send, which is one SendPageWanted keeps.
  static SendOutcome Refused() { return {0, true, "no", "no", 0, SendEnd::kCompleted, {}}; }
  // Expected path for a send number: the stem sms in the temp dir, the fixed clock time, run
  // number 77 from the keeper's options, then the send number.
  std::string Kept(int send, const std::string& extension) const {
    return dir_.File("sms-20261206-093005-77-" + std::to_string(send) + extension);
  }

  testing::TempDir dir_;
  FakeSendBrowser browser_;
  FakeClock clock_;
  RunSettings settings_;
  StoredSettings stored_;
  std::vector<std::string> log_;
  // Declared last because members are built in declaration order, so the browser, settings, clock
  // and log it is given already exist; 77 is the run number in kept names.
  FailedPageKeeper keeper_{{browser_, settings_, stored_, clock_,
                            [this](const std::string& entry) { log_.push_back(entry); }, 77}};
};

TEST_F(FailedPageKeeperTest, KeepsTheMarkupAndThePictureOfAFailedSendPrivately) {
  // A umask that would leave the owner unable to read the files changes nothing.
  mode_t umaskBefore = umask(0277);
  AfterSend(Refused());
  // Restored straight after the send so the narrowed umask does not reach later tests in this
  // process.
  umask(umaskBefore);

  // The markup file holds three bytes ahead of the page text the fake shows.
  EXPECT_EQ(testing::ReadFileBytes(Kept(1, ".html")),
            "\xEF\xBB\xBF<html><body>Shown</body></html>");
  EXPECT_EQ(testing::ReadFileBytes(Kept(1, ".png")), kPng);
  for (const std::string& file : {Kept(1, ".html"), Kept(1, ".png")}) {
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Both files are owner read-write only, whatever the umask was.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
  // One entry names both files, markup first.
  EXPECT_THAT(log_, ElementsAre("FailedPage: " + Kept(1, ".html") + " " + Kept(1, ".png")));
}

TEST_F(FailedPageKeeperTest, TheSendsOfTheRunAreCountedAndOnlyFailuresKept) {
  AfterSend({200, true, "OK", "", 0, SendEnd::kCompleted, {}});
  AfterSend(Refused());
  AfterSend(Refused());
  // Two reads for three sends: the accepted first send is never read, so only sends 2 and 3 leave
  // files and entries.
  EXPECT_EQ(browser_.shownPageReads, 2);
  EXPECT_FALSE(std::filesystem::exists(Kept(1, ".html")));
  EXPECT_TRUE(std::filesystem::exists(Kept(2, ".html")));
  EXPECT_TRUE(std::filesystem::exists(Kept(3, ".png")));
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(FailedPageKeeperTest, ASendThatFailedBeforeAnyPageLeavesNothing) {
  // The page is still asked for once, but with no page nothing is written or logged, and the
  // keeper does not create the log file either.
  browser_.showsAPage = false;
  AfterSend(Refused());
  EXPECT_EQ(browser_.shownPageReads, 1);
  EXPECT_THAT(log_, IsEmpty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 0);
}

// debugMessages alone does not count as debug mode, and an empty logFile stops the keeper before
// it reads the page, so the fake counts no reads.
TEST_F(FailedPageKeeperTest, NothingIsAskedWithoutDebugModeOrALogFile) {
  settings_.debugMode = false;
  settings_.debugMessages = true;
  AfterSend(Refused());
  settings_.debugMode = true;
  stored_.logFile.clear();
  AfterSend(Refused());
  EXPECT_EQ(browser_.shownPageReads, 0);
  EXPECT_THAT(log_, IsEmpty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 0);
}

TEST_F(FailedPageKeeperTest, WhatCannotBeSavedIsADebugEntry) {
  // A page that cannot be read at all.
  browser_.shownPageFailure = "The browser ended.";
  AfterSend(Refused());
  EXPECT_THAT(log_, ElementsAre("FailedPage not saved: The browser ended."));

  // A picture that cannot be taken leaves the markup.
  log_.clear();
  browser_.shownPageFailure.reset();
  // The picture error is logged first and the markup is still written, so the success entry then
  // names only the .html.
  browser_.shownPage.screenshot = ErrorOr<std::string>::Failure("no picture");
  AfterSend(Refused());
  EXPECT_THAT(log_, ElementsAre("FailedPage not saved: " + Kept(2, ".png") + ": no picture",
                                "FailedPage: " + Kept(2, ".html")));
  EXPECT_FALSE(std::filesystem::exists(Kept(2, ".png")));

  // A name that is taken is never written through, a link included.
  log_.clear();
  browser_.shownPage.screenshot = std::string(kPng);
  testing::WriteFileBytes(Kept(3, ".html"), "someone else's");
  // The link points at a file that does not exist, so a write through it would create that target.
  ASSERT_EQ(symlink(dir_.File("target").c_str(), Kept(3, ".png").c_str()), 0);
  AfterSend(Refused());
  EXPECT_EQ(testing::ReadFileBytes(Kept(3, ".html")), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("target")));
  // Each taken name gets its own entry; the reason after the colon comes from the system and is
  // left open.
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_THAT(log_[0], HasSubstr("FailedPage not saved: " + Kept(3, ".html") + ": "));
  EXPECT_THAT(log_[1], HasSubstr("FailedPage not saved: " + Kept(3, ".png") + ": "));

  // A folder that is not there.
  log_.clear();
  // Both files fail in the missing folder, and the first entry shows the stem still comes from the
  // log path.
  stored_.logFile = dir_.File("gone/sms.log");
  AfterSend(Refused());
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_THAT(log_[0], HasSubstr("FailedPage not saved: " + dir_.File("gone/sms-")));
}

}  // namespace
}  // namespace quorvel
