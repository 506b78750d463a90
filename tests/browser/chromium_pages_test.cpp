// The pages a scenario is handed, through the real browser against the local test site: a slow
// first page, pages that are not HTML, pages that raise dialogs, loads that fail.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <thread>

#include "browser/navigation.h"
#include "browser/page_text.h"
#include "support/timer.h"
#include "tests/browser/chromium_test_support.h"

namespace quorvel::testing {
namespace {

class ChromiumPagesTest : public ::testing::Test, public WithTestSite, public ChromiumFixture {
 protected:
  std::string PageText() {
    std::string text;
    EXPECT_TRUE(HTMLToString(env, text));
    return text;
  }
};

TEST_F(ChromiumPagesTest, SlowFirstPageOutlivingTheNavigationWaitIsStillThePageText) {
  site.Handle("/slow", [this](const httplib::Request&, httplib::Response& response) {
    site.WaitUntilStopping(3000);
    response.set_content("<html><body>slow but sent</body></html>", "text/html");
  });
  QtTimer abortTimer(1000);
  abortTimer.SetHandler([this] { AbortTimerTimer(env); });
  env.abortTimer = &abortTimer;
  env.timing.abortMilliseconds = 1000;

  Navigate(env, site.Url("/slow"), "", "", "");
  EXPECT_TRUE(env.abortFlag);
  // The page text follows the load that is still on, up to the page the server sends.
  EXPECT_EQ(PageText(), "<html><body>slow but sent</body></html>\r\n");
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ChromiumPagesTest, BeforeAnyPageThePageTextIsEmptyAtOnce) {
  // The browser runs but has loaded nothing; nothing is coming either.
  current->Open();
  // A guard that ends a wait which would otherwise never end.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [this] { pump.RequestQuit(); });
  guard.start(5000);
  EXPECT_EQ(PageText(), "");
  EXPECT_FALSE(pump.QuitRequested());
}

}  // namespace
}  // namespace quorvel::testing
