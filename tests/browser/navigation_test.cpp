#include "browser/navigation.h"

#include <gtest/gtest.h>

#include "browser/page_text.h"
#include "tests/fakes/fake_browser_environment.h"
#include "tests/fakes/fake_timer.h"

namespace quorvel::testing {
namespace {

class NavigationTest : public ::testing::Test, protected FakeBrowserEnvironment {
 protected:
  NavigationTest() {
    pump.timers.push_back(&abortTimer);
    abortTimer.SetHandler([this] { AbortNavigationWait(env); });
    env.abortTimer = &abortTimer;
    env.timing.abortMilliseconds = 90000;
    env.timing.clock = SettlingClock::Wall;
  }
  FakeTimer abortTimer{90000};
};

// The same waits on the page's own clock, the program's default.
class PageClockNavigationTest : public NavigationTest {
 protected:
  PageClockNavigationTest() { env.timing.clock = SettlingClock::Page; }
};

TEST_F(NavigationTest, NavigatePassesRequestAndSettlesAboutTenSeconds) {
  browser.busyPolls = 3;
  env.abortFlag = true;  // a flag left from an earlier abort is cleared by the navigation
  EXPECT_TRUE(Navigate(env, "http://site/send", "n=1", "http://site/", "X: y\r\n"));
  ASSERT_EQ(browser.navigations.size(), 1u);
  EXPECT_EQ(browser.navigations[0].address, "http://site/send");
  EXPECT_EQ(browser.navigations[0].postData, std::optional<std::string>("n=1"));
  EXPECT_EQ(browser.navigations[0].headerBlock,
            std::string("X: y\r\n\rReferer: http://site/\r\0", 30));
  EXPECT_FALSE(env.abortFlag);
  // Three busy polls, then a hundred settling rounds of 100 ms.
  EXPECT_EQ(pump.elapsedMilliseconds, 300 + 10000);
  EXPECT_FALSE(abortTimer.Enabled());
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(NavigationTest, AbortTimerEndsTheWaitAndTheFlagStaysSet) {
  browser.busy = true;  // a page that never finishes
  EXPECT_TRUE(Navigate(env, "http://slow/", "", "", ""));
  EXPECT_TRUE(env.abortFlag);
  EXPECT_EQ(abortTimer.fired, 1);
  EXPECT_FALSE(abortTimer.Enabled());
  EXPECT_EQ(pump.elapsedMilliseconds, 90000 + 100);  // the round in which it fired ends
  EXPECT_TRUE(boxes.shown.empty());
  // Later waits return at once while the flag is set.
  long long before = pump.elapsedMilliseconds;
  WaitForBrowser(env);
  EXPECT_EQ(pump.elapsedMilliseconds, before);
}

TEST_F(NavigationTest, SettlingEndsWhenANewLoadBeginsAndTheNewLoadIsAwaited) {
  // On either clock: a page script starts another load while the page settles.
  for (SettlingClock clock : {SettlingClock::Wall, SettlingClock::Page}) {
    SCOPED_TRACE(clock == SettlingClock::Wall ? "wall clock" : "page clock");
    FakeBrowser page;
    page.pageTimePolls = 1000000;
    current = &page;
    env.timing.clock = clock;
    pump.elapsedMilliseconds = 0;
    int rounds = 0;
    pump.onProcess = [&] {
      if (++rounds == 5) {
        page.readyState = ReadyState::Loading;
        page.busyPolls = 4;
      }
      if (rounds == 8) page.readyState = ReadyState::Complete;
    };
    WaitForBrowser(env);
    EXPECT_LT(pump.elapsedMilliseconds, 1000);
    EXPECT_EQ(page.busyPolls, 0);
    // On the page clock the settling page is held where it stands and the load followed.
    std::vector<std::string> expected;
    if (clock == SettlingClock::Page) expected = {"allow 10000", "hold"};
    EXPECT_EQ(page.pageClock, expected);
  }
}

TEST_F(NavigationTest, QuitRequestEndsEveryPhase) {
  browser.busy = true;
  pump.onProcess = [&] {
    if (pump.elapsedMilliseconds >= 500) pump.RequestQuit();
  };
  WaitForBrowser(env);
  EXPECT_EQ(pump.elapsedMilliseconds, 500 + 100);
}

TEST_F(NavigationTest, PopupCreatedDuringTheWaitIsWatchedForTheRest) {
  FakeBrowser popup;
  popup.busyPolls = 5;
  popup.readyState = ReadyState::Loading;
  bool switched = false;
  pump.onProcess = [&] {
    if (!switched && pump.elapsedMilliseconds >= 300) {
      switched = true;
      current = &popup;
    }
  };
  WaitForBrowser(env);
  EXPECT_GT(popup.busyQueries, 5);
  EXPECT_EQ(popup.busyPolls, 0);
}

TEST_F(NavigationTest, ProxyGoesToTheBrowserWithCredentialsOutsideTheAddress) {
  env.proxy = {"proxy.local:3128", "user", "p@ss"};
  browser.busy = false;
  StartBrowser(env);
  EXPECT_TRUE(Navigate(env, "site.example/page", "", "", ""));
  EXPECT_EQ(browser.proxy.address, "proxy.local:3128");
  EXPECT_EQ(browser.proxy.user, "user");
  EXPECT_EQ(browser.proxy.password, "p@ss");
  EXPECT_EQ(browser.navigations.at(0).address, "site.example/page");

  // Without a proxy address there is nothing to set.
  FakeBrowser other;
  current = &other;
  env.proxy = {};
  StartBrowser(env);
  EXPECT_EQ(other.proxy.address, "");
}

TEST_F(PageClockNavigationTest, SettlingIsTenSecondsOfPageTimeGivenOnceThePageIsComplete) {
  browser.busyPolls = 3;
  browser.pageTimePolls = 4;  // the page takes four looks to use its time up
  EXPECT_TRUE(Navigate(env, "http://site/send", "", "", ""));
  EXPECT_EQ(browser.pageClock, (std::vector<std::string>{"allow 10000"}));
  // Three busy polls and four settling looks of the short poll; nothing is left to hold.
  EXPECT_EQ(pump.elapsedMilliseconds, 7 * env.timing.pageClockPollMilliseconds);
  EXPECT_FALSE(env.abortFlag);
  EXPECT_FALSE(abortTimer.Enabled());
}

TEST_F(PageClockNavigationTest, APageWhoseClockStandsStillEndsAtTheWallClockBound) {
  browser.pageTimePolls = 1000000;  // a request that never ends holds the page's clock
  WaitForBrowser(env);
  EXPECT_GE(pump.elapsedMilliseconds, 10000);
  EXPECT_LT(pump.elapsedMilliseconds, 10000 + 2 * env.timing.pageClockPollMilliseconds);
  // The page is held where it stands, so that it is judged as it is.
  EXPECT_EQ(browser.pageClock, (std::vector<std::string>{"allow 10000", "hold"}));
}

TEST_F(PageClockNavigationTest, APopUpEndsTheSettlingAndItsLoadIsAwaited) {
  browser.pageTimePolls = 1000000;
  FakeBrowser popup;
  popup.busyPolls = 5;
  pump.onProcess = [&] {
    if (pump.elapsedMilliseconds >= 50) current = &popup;
  };
  WaitForBrowser(env);
  EXPECT_EQ(popup.busyPolls, 0);
  // The opener runs its time out on its own; the pop-up's load is not given page time ahead.
  EXPECT_EQ(browser.pageClock, (std::vector<std::string>{"allow 10000"}));
  EXPECT_TRUE(popup.pageClock.empty());
}

TEST_F(PageClockNavigationTest, QuitRequestAndAbortEndTheSettling) {
  browser.pageTimePolls = 1000000;
  pump.onProcess = [&] {
    if (pump.elapsedMilliseconds >= 500) pump.RequestQuit();
  };
  WaitForBrowser(env);
  EXPECT_LE(pump.elapsedMilliseconds, 500 + env.timing.pageClockPollMilliseconds);
  EXPECT_EQ(browser.pageClock, (std::vector<std::string>{"allow 10000", "hold"}));

  // A wait begun with the abort flag set gives the page nothing.
  FakeBrowser other;
  current = &other;
  env.abortFlag = true;
  WaitForBrowser(env);
  EXPECT_TRUE(other.pageClock.empty());
}

TEST_F(PageClockNavigationTest, TheClockComesFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    SettlingClock clock;
  };
  for (const Case& c : {Case{nullptr, SettlingClock::Page}, Case{"1", SettlingClock::Wall},
                        Case{"0", SettlingClock::Page}, Case{"", SettlingClock::Page},
                        Case{"yes", SettlingClock::Page}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("QUORVEL_REAL_TIME_WAITS", c.value, 1);
    } else {
      unsetenv("QUORVEL_REAL_TIME_WAITS");
    }
    EXPECT_EQ(SettlingClockFromEnvironment(), c.clock);
  }
  unsetenv("QUORVEL_REAL_TIME_WAITS");
}

class FailingBrowser : public FakeBrowser {
 public:
  void Navigate(const RequestPlan&) override { throw Error("Cannot navigate to invalid URL"); }
};

TEST_F(NavigationTest, FailureIsReturnedForTheCallerToShow) {
  FailingBrowser failing;
  current = &failing;
  ErrorOr<void> loaded = Navigate(env, "::bad", "", "", "");
  EXPECT_FALSE(loaded);
  EXPECT_EQ(loaded.Reason(), "Cannot navigate to invalid URL");
  EXPECT_TRUE(boxes.shown.empty());
  // The timer was enabled before the failure and stays so.
  EXPECT_TRUE(abortTimer.Enabled());
}

}  // namespace
}  // namespace quorvel::testing
