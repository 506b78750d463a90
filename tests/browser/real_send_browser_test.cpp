/*
 * Drives RealSendBrowser against the fake browser environment, whose env, browser, pump and
 * current pointer the fixture exposes as members. Loading a planned request records one navigation
 * with its body and NUL-ended header block, and page text is read from whichever browser current
 * points at. Waiting after a sent form either sleeps a fixed number of pump rounds on the wall
 * clock or grants page time on the page clock. Reading the shown page returns the markup and the
 * screenshot as separate results.
 */
#include "browser/real_send_browser.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_browser_environment.h"

namespace quorvel::testing {
namespace {

// Inheriting the fake environment lets each test set the fake browser, pump and timing directly,
// before or between calls.
class RealSendBrowserTest : public ::testing::Test, protected FakeBrowserEnvironment {};

TEST_F(RealSendBrowserTest, LoadsThePlannedRequestAndReadsThePageOfTheCurrentBrowser) {
  RealSendBrowser send(env, SendTiming{3, 10});
  browser.top.savedMarkup = "<html>\nfirst</html>";
  EXPECT_TRUE(
      send.Load(PlanRequest({"127.0.0.1/send", "a=1", "http://127.0.0.1/", "X-One: 1\r\n"})));
  ASSERT_EQ(browser.navigations.size(), 1u);
  EXPECT_EQ(browser.navigations[0].postData, std::optional<std::string>("a=1"));
  // The scenario's header text is followed by a CR, the Referer line ending in CR, and a closing
  // NUL.
  EXPECT_EQ(browser.navigations[0].headerBlock,
            std::string("X-One: 1\r\n\rReferer: http://127.0.0.1/\r") + '\0');
  ErrorOr<std::optional<std::string>> page = send.PageText();
  ASSERT_TRUE(page);
  // The LF becomes CR LF and one CR LF is appended, so 19 characters in give 22 out.
  EXPECT_EQ(page.Value(), std::optional<std::string>("<html>\r\nfirst</html>\r\n"));

  // A pop-up that became the current browser is the one read.
  FakeBrowser popUp;
  popUp.top.savedMarkup = "pop-up";
  current = &popUp;
  EXPECT_EQ(send.PageText().Value(), std::optional<std::string>("pop-up\r\n"));
}

TEST_F(RealSendBrowserTest, TheWaitAfterASentFormSleepsItsRoundsAndEndsOnAQuitRequest) {
  env.timing.clock = SettlingClock::Wall;
  RealSendBrowser send(env, SendTiming{3, 10});
  send.WaitAfterSentForm();
  // SendTiming{3, 10} gives three rounds of 10 ms each, and the pump processes once in each round.
  EXPECT_EQ(pump.sleeps, (std::vector<int>{10, 10, 10}));
  EXPECT_EQ(pump.processCalls, 3);

  pump.sleeps.clear();
  // A quit request raised while the first round processes ends the wait after that round's single
  // sleep.
  pump.onProcess = [this] { pump.RequestQuit(); };
  send.WaitAfterSentForm();
  EXPECT_EQ(pump.sleeps, (std::vector<int>{10}));
}

TEST_F(RealSendBrowserTest, OnThePageClockTheWaitAfterASentFormIsPageTimeThroughTheAnswersLoads) {
  RealSendBrowser send(env, SendTiming{501, 10});
  browser.pageTimePolls = 3;
  // The answer page loads meanwhile: the wait goes on through it.
  pump.onProcess = [this] { browser.readyState = ReadyState::Loading; };
  send.WaitAfterSentForm();
  // On the page clock the page is allowed 501 × 10 = 5010 ms of its own time.
  EXPECT_EQ(browser.pageClock, (std::vector<std::string>{"allow 5010"}));
  // The fake's page time arrives after three polls, so the wait costs three poll intervals even
  // though the page went back to loading meanwhile.
  EXPECT_EQ(pump.elapsedMilliseconds, 3 * env.timing.pageClockPollMilliseconds);

  // A page whose clock stands still is held after the 5.01 s of the wall clock.
  browser.pageClock.clear();
  browser.pageTimePolls = 1000000;
  // Elapsed time adds up across calls, so the second wait is measured from this mark.
  long long before = pump.elapsedMilliseconds;
  send.WaitAfterSentForm();
  EXPECT_GE(pump.elapsedMilliseconds - before, 5010);
  EXPECT_EQ(browser.pageClock, (std::vector<std::string>{"allow 5010", "hold"}));
}

TEST_F(RealSendBrowserTest, TheShownPageIsReadFromTheCurrentBrowserPartByPart) {
  RealSendBrowser send(env, SendTiming{3, 10});
  browser.hasDocument = false;
  ErrorOr<std::optional<ShownPage>> none = send.ReadShownPage();
  ASSERT_TRUE(none);
  // With no document the read succeeds but holds no page.
  EXPECT_FALSE(none.Value());

  // A picture that cannot be taken leaves the markup, and the other way round.
  browser.hasDocument = true;
  browser.shownMarkup = "<html>\xD0\x96</html>";
  browser.screenshotFailure = "no picture";
  ErrorOr<std::optional<ShownPage>> shown = send.ReadShownPage();
  ASSERT_TRUE(shown && shown.Value());
  ASSERT_TRUE(shown.Value()->markup);
  EXPECT_EQ(shown.Value()->markup.Value(), "<html>\xD0\x96</html>");
  EXPECT_EQ(shown.Value()->screenshot.Reason(), "no picture");
  browser.screenshotFailure.clear();
  browser.shownMarkupFailure = "no markup";
  shown = send.ReadShownPage();
  ASSERT_TRUE(shown && shown.Value());
  EXPECT_EQ(shown.Value()->markup.Reason(), "no markup");
  EXPECT_EQ(shown.Value()->screenshot.Value(), "\x89PNG\r\n\x1a\n");
}

}  // namespace
}  // namespace quorvel::testing
