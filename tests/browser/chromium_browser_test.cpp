#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include "tests/testing/page_text_reading.h"

#include <QCoreApplication>
#include <cstring>
#include <filesystem>
#include <optional>

#include "browser/chromium/chromium_process.h"
#include "browser/links.h"
#include "browser/navigation.h"
#include "browser/page_text.h"
#include "support/error.h"
#include "support/text_codec.h"
#include "support/timer.h"
#include "tests/browser/chromium_test_support.h"
#include "tests/testing/process_runner.h"

namespace quorvel::testing {
namespace {

class ChromiumBrowserTest : public ::testing::Test, public WithTestSite, public ChromiumFixture {};

TEST_F(ChromiumBrowserTest, GetLoadsPageAndTextKeepsServerMarkup) {
  // Windows-1251 bytes, LF line ends: the page text is the same text in UTF-8 with CR LF.
  std::string page =
      "<html><head><meta "
      "charset=windows-1251></head>\n<body>\xcf\xf0\xe8\xe2\xe5\xf2</body>\n</html>";
  site.Serve("/cp1251", page);
  site.Serve("/utf8", "<html><body>\xd0\x9f\xd1\x80\xd0\xb8</body></html>",
             "text/html; charset=utf-8");

  EXPECT_TRUE(Navigate(env, site.Url("/cp1251"), "", "", ""));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(PageText(),
            "<html><head><meta "
            "charset=windows-1251></head>\r\n<body>Привет</body>\r\n</html>\r\n");
  auto requests = site.RequestsTo("/cp1251");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("User-Agent"), kUserAgent);
  EXPECT_FALSE(requests[0].HasHeader("Referer"));
  EXPECT_EQ(current->LocationAddress(), site.Url("/cp1251"));

  EXPECT_TRUE(Navigate(env, site.Url("/utf8"), "", "", ""));
  EXPECT_EQ(PageText(), "<html><body>При</body></html>\r\n");

  // The charset named only inside the page.
  site.Serve("/meta",
             "<html><head><meta http-equiv=Content-Type content=\"text/html; "
             "charset=windows-1251\"></head><body>\xff\xe0</body></html>",
             "text/html");
  EXPECT_TRUE(Navigate(env, site.Url("/meta"), "", "", ""));
  EXPECT_NE(PageText().find("<body>яа</body>"), std::string::npos);

  // Nothing is taken from the cache: loading the page again asks the server again.
  EXPECT_TRUE(Navigate(env, site.Url("/cp1251"), "", "", ""));
  EXPECT_EQ(site.RequestsTo("/cp1251").size(), 2u);
}

TEST_F(ChromiumBrowserTest, PostSendsExactBodyHeadersAndReferer) {
  site.Serve("/post", "<html><body>posted</body></html>");
  // Without a declared charset the body leaves in Windows-1251.
  EXPECT_TRUE(Navigate(env, site.Url("/post"), "a=1&b=а", "http://referer.example/page?x=1",
                       "X-Custom: one\r\nAccept-Language: ru\r\n"));
  auto requests = site.RequestsTo("/post");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "a=1&b=\xe0");  // no zero byte after the body
  EXPECT_EQ(requests[0].Header("X-Custom"), "one");
  EXPECT_EQ(requests[0].Header("Accept-Language"), "ru");
  EXPECT_EQ(requests[0].Header("Referer"), "http://referer.example/page?x=1");
  // No Content-Type that the headers did not name.
  EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
  EXPECT_EQ(requests[0].Header("User-Agent"), kUserAgent);
  EXPECT_EQ(PageText(), "<html><body>posted</body></html>\r\n");

  // A body and headers given for an address that is not fetched from the network do not
  // stick to the next request.
  EXPECT_TRUE(Navigate(env, "about:blank", "stale=1", "", "X-Stale: 1\r\n"));
  EXPECT_TRUE(Navigate(env, site.Url("/post"), "", "", ""));
  requests = site.RequestsTo("/post");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_FALSE(requests[1].HasHeader("X-Stale"));

  // A declared charset is the body's charset; a body it cannot hold is never sent.
  EXPECT_TRUE(Navigate(env, site.Url("/post"), "Grüße 😀 中文 Привет", "",
                       "Content-Type: text/plain; charset=UTF-8\r\n"));
  EXPECT_TRUE(Navigate(env, site.Url("/post"), "Привет", "",
                       "Content-Type: text/plain; charset=koi8-r\r\n"));
  ErrorOr<void> refused =
      Navigate(env, site.Url("/post"), "Grüße", "", "Content-Type: text/plain; charset=koi8-r\r\n");
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.Reason().find("\"ü\""), std::string::npos) << refused.Reason();
  requests = site.RequestsTo("/post");
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].body, "Grüße 😀 中文 Привет");
  EXPECT_EQ(requests[2].Header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(requests[3].body, "\xF0\xD2\xC9\xD7\xC5\xD4");
}

TEST_F(ChromiumBrowserTest, PageDialogsNeverBlockAndScriptRedirectIsFollowed) {
  site.Serve("/dialogs",
             "<html><body><script>alert('a'); var c = confirm('b'); prompt('c');"
             "throw new Error('page error');</script>dialogs done</body></html>");
  site.Serve("/redirecting",
             "<html><body>first<script>setTimeout(function(){ location.href = '/second'; }, 100);"
             "</script></body></html>");
  site.Serve("/second", "<html><body>second page</body></html>");

  EXPECT_TRUE(Navigate(env, site.Url("/dialogs"), "", "", ""));
  EXPECT_NE(PageText().find("dialogs done"), std::string::npos);

  // The page moves on by itself a little after it has loaded; the browser follows it whenever
  // that happens, with no box for anyone to answer.
  EXPECT_TRUE(Navigate(env, site.Url("/redirecting"), "", "", ""));
  EXPECT_EQ(WaitForPageText(env, "<html><body>second page</body></html>\r\n"),
            "<html><body>second page</body></html>\r\n");
  EXPECT_EQ(site.RequestsTo("/second").size(), 1u);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ChromiumBrowserTest, PopupsBecomeTheCurrentBrowser) {
  site.Serve("/opener",
             "<html><body><a href=\"/popup\" target=\"_blank\">open it</a></body></html>");
  site.Serve("/popup",
             "<html><body>the popup<script>window.open('/second-popup');</script></body></html>");
  site.Serve("/second-popup", "<html><body>second popup</body></html>");
  EXPECT_TRUE(Navigate(env, site.Url("/opener"), "", "", ""));
  EXPECT_TRUE(ClickLink(env, "a", "open").clicked);
  EXPECT_EQ(popups, 2);
  EXPECT_EQ(PageText(), "<html><body>second popup</body></html>\r\n");
  EXPECT_EQ(site.RequestsTo("/popup").at(0).Header("User-Agent"), kUserAgent);
}

TEST_F(ChromiumBrowserTest, AbortTimerEndsWaitOnPageThatNeverFinishes) {
  site.ServeNeverEnding("/endless");
  QtTimer abortTimer(1000);
  abortTimer.SetHandler([this] { AbortNavigationWait(env); });
  env.abortTimer = &abortTimer;
  env.timing.abortMilliseconds = 1000;
  // Navigate returning at all shows the wait ended; the flag shows the abort timer ended it,
  // not the page, which the site never finishes.
  EXPECT_TRUE(Navigate(env, site.Url("/endless"), "", "", ""));
  EXPECT_TRUE(env.abortFlag);
  EXPECT_FALSE(abortTimer.Enabled());
  EXPECT_EQ(site.RequestsTo("/endless").size(), 1u);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ChromiumBrowserTest, ClickLinkSearchesFramesOfAnotherSite) {
  // Frames of the same origin, of another origin on the same host, and of another site
  // ("localhost" is another site than 127.0.0.1, so its frame runs in a process of its own).
  TestSite other;
  TestSite third;
  other.Serve("/frame", "<html><body><a href=\"/elsewhere\">other origin</a></body></html>");
  third.Serve(
      "/frame",
      "<html><body><img src=\"/pic.gif\" alt=x><a href=\"/target\">go there</a></body></html>");
  third.Serve("/target", "<html><body>frame target</body></html>");
  std::string thirdFrame = "http://localhost:" + std::to_string(third.Port()) + "/frame";
  site.Serve("/framed",
             "<html><body><a href=\"/nothing\">nothing here</a><iframe src=\"/same\"></iframe>"
             "<iframe src=\"" +
                 other.Url("/frame") +
                 "\"></iframe>"
                 "<iframe src=\"" +
                 thirdFrame + "\"></iframe></body></html>");
  site.Serve("/same", "<html><body>same site frame</body></html>");
  EXPECT_TRUE(Navigate(env, site.Url("/framed"), "", "", ""));
  auto frames = current->Frames();
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& frame : frames) EXPECT_TRUE(frame.readable);
  EXPECT_EQ(current->BodyOuterHtml(DocumentId{0}), "<body>same site frame</body>");
  EXPECT_NE(current->BodyOuterHtml(DocumentId{1}).find("other origin"), std::string::npos);
  auto images = current->Elements(DocumentId{2}, "img");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].address, "http://localhost:" + std::to_string(third.Port()) + "/pic.gif");
  EXPECT_TRUE(ClickLink(env, "A", "go\\s+THERE").clicked);
  EXPECT_EQ(third.RequestsTo("/target").size(), 1u);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_FALSE(ClickLink(env, "A", "no such link").clicked);
}

TEST_F(ChromiumBrowserTest, RefusedAddressIsReportedAndUnreachableServerIsNot) {
  ErrorOr<void> refused = Navigate(env, "http://[broken", "", "", "");
  EXPECT_FALSE(refused);
  EXPECT_FALSE(refused.Reason().empty());
  // A server that cannot be reached is no failure of the navigation: the scenario judges the
  // page the browser shows.
  EXPECT_TRUE(Navigate(env, "http://127.0.0.1:1/nothing", "", "", ""));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(current->HasDocument());
}

TEST_F(ChromiumBrowserTest, MissingBrowserBinaryIsAClearError) {
  setenv("QUORVEL_BROWSER", "/nonexistent/chromium", 1);
  ErrorOr<void> loaded = Navigate(env, site.Url("/"), "", "", "");
  unsetenv("QUORVEL_BROWSER");
  EXPECT_FALSE(loaded);
  EXPECT_EQ(loaded.Reason().rfind("The web browser cannot be started", 0), 0u) << loaded.Reason();
}

// A value of the environment for the length of a test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(ChromiumProcessTest, BinaryThatCannotRunIsReportedAndEveryFailedStartCleansUp) {
  TempDir dir;
  std::string binary = dir.File("not-a-program");
  WriteFileBytes(binary, "neither a binary nor a script\n");
  chmod(binary.c_str(), 0700);
  std::filesystem::create_directories(dir.File("tmp"));
  ScopedVariable browser("QUORVEL_BROWSER", binary);
  ScopedVariable tmp("TMPDIR", dir.File("tmp"));
  // More starts than browsers can run at once: each failed start gives its place back.
  for (int attempt = 0; attempt < 40; ++attempt) {
    ErrorOr<std::unique_ptr<ChromiumProcess>> started = ChromiumProcess::Start({});
    ASSERT_FALSE(started) << attempt;
    EXPECT_EQ(started.Reason(),
              "The web browser cannot be started: " + binary + ": " + strerror(ENOEXEC))
        << attempt;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("tmp")));
}

}  // namespace
}  // namespace quorvel::testing
