// What the operator's site receives, through the real browser against the local test site:
// only the requests the page asks for, with the headers the scenario wrote.

#include <gtest/gtest.h>

#include <httplib.h>

#include <QCoreApplication>
#include <algorithm>

#include "browser/navigation.h"
#include "browser/page_text.h"
#include "support/base/text_utils.h"
#include "support/text_codec.h"
#include "tests/browser/chromium_test_support.h"

namespace quorvel::testing {
namespace {

class ChromiumRequestsTest : public ::testing::Test, public WithTestSite, public ChromiumFixture {
 protected:
  ChromiumRequestsTest() {
    current->SetNoteHandler([this](const std::string& note) { notes.push_back(note); });
    site.Serve("/page", "<html><body>page</body></html>");
  }

  bool NoteMentions(const std::string& text) const {
    return std::ranges::any_of(
        notes, [&](const std::string& note) { return note.find(text) != std::string::npos; });
  }

  // The notes about the request as written, without those of the answers.
  std::vector<std::string> RequestNotes() const {
    std::vector<std::string> kept;
    for (const std::string& note : notes) {
      if (note.rfind("Answer:", 0) != 0 && note.rfind("Load Failed:", 0) != 0) kept.push_back(note);
    }
    return kept;
  }

  std::vector<std::string> notes;
};

TEST_F(ChromiumRequestsTest, OnlyWhatThePageAsksForAndNoClientHints) {
  site.Serve("/icons",
             "<html><head><link rel=icon href=\"/own-icon.png\"></head><body>"
             "<img src=\"/picture.gif\"><iframe src=\"/page\"></iframe>"
             "<script>fetch('/data');</script></body></html>");
  EXPECT_TRUE(Navigate(env, site.Url("/icons"), "", "", ""));
  // Time for the browser's own requests, which come after the page's load.
  WaitForBrowser(env);
  EXPECT_TRUE(site.RequestsTo("/favicon.ico").empty());
  EXPECT_TRUE(site.RequestsTo("/own-icon.png").empty());
  EXPECT_EQ(site.RequestsTo("/picture.gif").size(), 1u);
  EXPECT_EQ(site.RequestsTo("/data").size(), 1u);
  EXPECT_EQ(site.RequestsTo("/page").size(), 1u);
  // One identity: the user agent of the program, no hints that name another browser.
  for (const RecordedRequest& request : site.Requests()) {
    EXPECT_EQ(request.Header("User-Agent"), kUserAgent) << request.target;
    for (const auto& [name, value] : request.headers) {
      EXPECT_NE(AsciiLower(name).rfind("sec-ch-", 0), 0u) << request.target << " " << name;
    }
  }
}

// The browser holds a page's request until the program lets it go. That must not wait for the
// next look of a wait loop: the request reaches the site while the program sleeps between two.
TEST_F(ChromiumRequestsTest, AHeldPageRequestGoesOutWhileTheProgramSleeps) {
  current->Navigate(PlanRequest(site.Url("/page"), "", "", ""));
  for (int round = 0; round < 100 && site.RequestsTo("/page").empty(); ++round) pump.Sleep(100);
  EXPECT_EQ(site.RequestsTo("/page").size(), 1u);
}

TEST_F(ChromiumRequestsTest, PostCarriesOnlyTheContentTypeTheScenarioWrote) {
  EXPECT_TRUE(Navigate(env, site.Url("/page"), "a=1", "", ""));
  RecordedRequest post = OnlyRequestTo("/page");
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body, "a=1");
  EXPECT_FALSE(post.HasHeader("Content-Type"));

  site.ClearRequests();
  EXPECT_TRUE(Navigate(env, site.Url("/page"), "b=2", "",
                       "Content-Type: text/plain; charset=windows-1251\r\n"));
  EXPECT_EQ(OnlyRequestTo("/page").Header("Content-Type"), "text/plain; charset=windows-1251");
  EXPECT_TRUE(RequestNotes().empty());
}

TEST_F(ChromiumRequestsTest, RefererAndHeadersGoAsWrittenOrTheDebugLogSaysWhyNot) {
  // A referer as written.
  EXPECT_TRUE(Navigate(env, site.Url("/page"), "", "http://ref.example/form?x=1", ""));
  EXPECT_EQ(OnlyRequestTo("/page").Header("Referer"), "http://ref.example/form?x=1");
  EXPECT_TRUE(RequestNotes().empty());

  // A referer that is no absolute address cannot be sent; the note says so.
  for (const char* referer : {"/relative.html", "not a url"}) {
    site.ClearRequests();
    notes.clear();
    EXPECT_TRUE(Navigate(env, site.Url("/page"), "", referer, ""));
    EXPECT_FALSE(OnlyRequestTo("/page").HasHeader("Referer")) << referer;
    EXPECT_TRUE(NoteMentions(referer)) << referer;
  }

  // A fragment is cut off, and said so.
  site.ClearRequests();
  notes.clear();
  EXPECT_TRUE(Navigate(env, site.Url("/page"), "", "http://ref.example/form#part", ""));
  EXPECT_EQ(OnlyRequestTo("/page").Header("Referer"), "http://ref.example/form");
  EXPECT_TRUE(NoteMentions("#part"));

  // A Referer line of the headers is the one written first: it is sent, the later one is not.
  site.ClearRequests();
  notes.clear();
  EXPECT_TRUE(Navigate(env, site.Url("/page"), "", "http://from.referer/",
                       "Referer: http://from.header/\r\nX-Other: 1\r\n"));
  RecordedRequest request = OnlyRequestTo("/page");
  EXPECT_EQ(request.Header("Referer"), "http://from.header/");
  EXPECT_EQ(request.Header("X-Other"), "1");
  EXPECT_TRUE(NoteMentions("http://from.referer/"));

  // Cyrillic letters in a value reach the site in UTF-8, and the note says so.
  site.ClearRequests();
  notes.clear();
  EXPECT_TRUE(Navigate(env, site.Url("/page"), "", "", "X-Name: Имя\r\n"));
  EXPECT_EQ(OnlyRequestTo("/page").Header("X-Name"), "Имя");
  EXPECT_TRUE(NoteMentions("X-Name"));
}

// The debug log's notes of the main document's answers: a redirect's and the last one's, and
// none of a frame's or a picture's.
TEST_F(ChromiumRequestsTest, EveryAnswerToTheMainDocumentIsNoted) {
  site.Handle("/moved", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/framed", 302);
  });
  site.Serve("/framed",
             "<html><body><iframe src=\"/page\"></iframe><img src=\"/none.gif\">"
             "</body></html>",
             "text/html; charset=utf-8");
  EXPECT_TRUE(Navigate(env, site.Url("/moved"), "", "", ""));
  WaitForBrowser(env);
  EXPECT_EQ(notes, (std::vector<std::string>{"Answer: 302 Found",
                                             "Answer: 200 OK, text/html; charset=utf-8"}));
}

}  // namespace
}  // namespace quorvel::testing
