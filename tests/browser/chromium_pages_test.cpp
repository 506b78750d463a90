// The pages a scenario is handed, through the real browser against the local test site: a slow
// first page, pages that are not HTML, pages that raise dialogs, loads that fail.

#include <gtest/gtest.h>

#include "tests/testing/page_text_reading.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "browser/navigation.h"
#include "browser/page_text.h"
#include "support/timer.h"
#include "tests/browser/chromium_test_support.h"

namespace quorvel::testing {
namespace {

class ChromiumPagesTest : public ::testing::Test, public WithTestSite, public ChromiumFixture {};

TEST_F(ChromiumPagesTest, SlowFirstPageOutlivingTheNavigationWaitIsStillThePageText) {
  site.Handle("/slow", [this](const httplib::Request&, httplib::Response& response) {
    site.WaitUntilStopping(3000);
    response.set_content("<html><body>slow but sent</body></html>", "text/html");
  });
  QtTimer abortTimer(1000);
  abortTimer.SetHandler([this] { AbortNavigationWait(env); });
  env.abortTimer = &abortTimer;
  env.timing.abortMilliseconds = 1000;

  EXPECT_TRUE(Navigate(env, site.Url("/slow"), "", "", ""));
  EXPECT_TRUE(env.abortFlag);
  // The page text follows the load that is still on, up to the page the server sends.
  EXPECT_EQ(PageText(), "<html><body>slow but sent</body></html>\r\n");
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ChromiumPagesTest, BeforeAnyPageThePageTextIsEmptyAtOnce) {
  // The browser runs but has loaded nothing; nothing is coming either.
  current->Start({});
  // A guard that ends a wait which would otherwise never end.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [this] { pump.RequestQuit(); });
  guard.start(5000);
  EXPECT_EQ(PageText(), "");
  EXPECT_FALSE(pump.QuitRequested());
}

TEST_F(ChromiumPagesTest, PageDialogsAreAnsweredAsIfNobodyPressedOk) {
  site.Serve("/dialogs",
             "<html><body><script>alert('shown to nobody');"
             "new Image().src = '/answers?confirm=' + confirm('Sure?') + '&prompt=' +"
             " prompt('Name?', 'default');</script>"
             "<form name=f action=/send onsubmit=\"return confirm('Send it?')\">"
             "<input type=submit name=go value=Go></form></body></html>");
  site.Serve("/send", "<html><body>sent</body></html>");
  EXPECT_TRUE(Navigate(env, site.Url("/dialogs"), "", "", ""));
  std::vector<RecordedRequest> answers = site.RequestsTo("/answers");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].target, "/answers?confirm=false&prompt=null");

  // A click on the button of a form that asks first sends nothing.
  for (const ElementInfo& input : current->Elements(DocumentId{}, "INPUT")) {
    if (input.name == "go") current->Click(input.ref);
  }
  WaitForBrowser(env);
  EXPECT_TRUE(site.RequestsTo("/send").empty());
  EXPECT_EQ(current->LocationAddress(), site.Url("/dialogs"));
  EXPECT_TRUE(boxes.shown.empty());
}

// A server on 127.0.0.1 that takes every connection and closes it without an answer, so that
// every load of it fails; it counts the connections.
class ClosingServer {
 public:
  ClosingServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 16);
    thread_ = std::thread([this] {
      for (;;) {
        int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        ++connections_;
        close(connection);
      }
    });
  }
  ~ClosingServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int Connections() const { return connections_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST_F(ChromiumPagesTest, FailedLoadSettlesAsACompletedPageAndGivesAShortErrorText) {
  ClosingServer server;
  // Ten seconds of the page's clock, as in a run: the error page is a completed page, the wait
  // settles on it as on any other, and the browser does not load the address again by itself
  // within it.
  env.timing.pollMilliseconds = 100;
  env.timing.settlingRounds = 100;
  std::string address = server.Url("/send?a=1&b=2");
  EXPECT_TRUE(Navigate(env, address, "", "", ""));
  EXPECT_TRUE(boxes.shown.empty());
  WaitForBrowser(env);
  int connections = server.Connections();
  EXPECT_GE(connections, 1);
  EXPECT_LE(connections, 2);  // the network stack may retry a connection closed at once
  // The browser names the error of a connection closed unanswered by what it saw first
  // (an empty response, a reset, a socket no longer connected).
  std::string text = PageText();
  std::string error = text.substr(text.find("<title>") + 7);
  error = error.substr(0, error.find('<'));
  EXPECT_EQ(error.rfind("net::ERR_", 0), 0u) << text;
  EXPECT_EQ(text, "<html><head><title>" + error + "</title></head><body><p>" +
                      server.Url("/send?a=1&amp;b=2") + "</p><p>" + error +
                      "</p></body></html>\r\n");
  EXPECT_EQ(current->LocationAddress(), address);
  EXPECT_EQ(server.Connections(), connections);
}

}  // namespace
}  // namespace quorvel::testing
