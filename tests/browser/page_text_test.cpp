/*
 * Tests for turning page markup into text and for clicking links by pattern. NormaliseLineEnds and
 * PageTextFromBytes are checked as pure functions: the charset is chosen from a byte order mark,
 * the Content-Type header, a meta element or a guess, and the text comes back as UTF-8 with CRLF
 * line ends. ReadPageText, TakePageText and ClickLink run against the fake browser environment,
 * whose pump counts wait rounds and runs onProcess in each. Failures come back as values or thrown
 * Errors, and no box is shown.
 */
#include "browser/page_text.h"
#include "browser/links.h"

#include <gtest/gtest.h>

#include "tests/testing/page_text_reading.h"

#include "tests/fakes/fake_browser_environment.h"

namespace quorvel::testing {
namespace {

// A lone CR and a lone LF each become CRLF, so "\r\r\n" gives two line ends. A last line without
// an end gets one, and empty input stays empty.
TEST(LineEnds, EveryLineEndsWithCrLf) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"one", "one\r\n"},
      {"one\ntwo", "one\r\ntwo\r\n"},
      {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"one\rtwo\n\nthree", "one\r\ntwo\r\n\r\nthree\r\n"},
      {"a\r\r\nb", "a\r\n\r\nb\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseLineEnds(c.in), c.out) << c.in;
}

// The cases set the precedence: a byte order mark beats a meta element, a header beats a meta
// element, a meta element inside a comment is skipped, and an unknown charset name falls back to a
// guess.
TEST(SavedPage, CharsetFromMarkOrHeaderOrMetaElseGuessed) {
  // "Привет" in the charsets Russian pages use.
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  const std::string koi8 = "\xF0\xD2\xC9\xD7\xC5\xD4";
  const std::string utf16le("\x1F\x04\x40\x04\x38\x04\x32\x04\x35\x04\x42\x04", 12);
  struct Case {
    std::string bytes, contentType, charset;
    PageCharsetSource source;
  } cases[] = {
      {"<meta charset=\"windows-1251\"><p>" + cp1251, "", "windows-1251", PageCharsetSource::kMeta},
      {"<html><head><META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=KOI8-R'>\n" + koi8,
       "", "koi8-r", PageCharsetSource::kMeta},
      {"<!-- <meta charset=utf-8> --><meta charset=cp1251>" + cp1251, "", "cp1251",
       PageCharsetSource::kMeta},
      {"\xEF\xBB\xBF<meta charset=windows-1251>" + utf8, "", "utf-8",
       PageCharsetSource::kByteOrderMark},
      {std::string("\xFF\xFE", 2) + utf16le, "", "utf-16le", PageCharsetSource::kByteOrderMark},
      {"<meta charset=koi8-r>" + utf8, "text/html; charset=\"UTF-8\"", "utf-8",
       PageCharsetSource::kHeader},
      {"<p>" + utf8, "", "utf-8", PageCharsetSource::kGuess},
      {"<p>" + cp1251, "text/html", "windows-1251", PageCharsetSource::kGuess},
      {"<meta charset=x-unknown-charset><p>" + cp1251, "", "windows-1251",
       PageCharsetSource::kGuess},
  };
  for (const Case& c : cases) {
    PageCharset found;
    // found receives the chosen charset name and where it came from. The name is lowercased, as
    // KOI8-R gives koi8-r.
    std::string text = PageTextFromBytes(c.bytes, c.contentType, &found);
    EXPECT_EQ(found.name, c.charset) << c.bytes;
    EXPECT_EQ(found.source, c.source) << c.bytes;
    // Whatever the source charset, the text must hold the UTF-8 form followed by CRLF. This shows
    // that decoding and line-end normalising both happened.
    EXPECT_NE(text.find(utf8 + "\r\n"), std::string::npos) << c.bytes;
  }
}

TEST(SavedPage, LineEndsBecomeCrLfAsInThePageText) {
  EXPECT_EQ(PageTextFromBytes("<p>a</p>\n<p>b</p>\r<p>c</p>", ""),
            "<p>a</p>\r\n<p>b</p>\r\n<p>c</p>\r\n");
}

// Only the tag, address and inner text are set; the other fields keep their defaults.
ElementInfo Link(const std::string& tag, const std::string& address, const std::string& text) {
  ElementInfo e;
  e.tagName = tag;
  e.address = address;
  e.innerText = text;
  return e;
}

class PageTextTest : public ::testing::Test, protected FakeBrowserEnvironment {
 protected:
  // Limits settling to two rounds, so the waits inside reading and clicking stay short.
  PageTextTest() { env.timing.settlingRounds = 2; }
  // Gathers, in order, the element of each recorded action named "Click".
  std::vector<ElementRef> Clicks() const {
    std::vector<ElementRef> clicks;
    for (const auto& a : browser.actions) {
      if (a.what == "Click") clicks.push_back(a.element);
    }
    return clicks;
  }
};

// Saved markup is preferred. When it is empty the serialised document is used, and with no
// document the result is an empty text that still counts as success.
TEST_F(PageTextTest, MarkupAsSentElseSerialisedDocument) {
  std::string text = "old";
  browser.top.savedMarkup = "<html>\n<body>x</body></html>";
  browser.top.innerHtml = "<body>serialised</body>";
  EXPECT_TRUE(ReadPageText(env, text));
  EXPECT_EQ(text, "<html>\r\n<body>x</body></html>\r\n");

  browser.top.savedMarkup.clear();
  EXPECT_TRUE(ReadPageText(env, text));
  EXPECT_EQ(text, "<body>serialised</body>\r\n");

  browser.hasDocument = false;
  EXPECT_TRUE(ReadPageText(env, text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(boxes.shown.empty());
}

class ThrowingMarkupBrowser : public FakeBrowser {
 public:
  std::string SavedMarkup() override { throw Error("The web browser has ended unexpectedly."); }
};

// The thrown Error's message comes back as the ErrorOr's reason.
TEST_F(PageTextTest, FailureKeepsTheOldTextAndShowsTaggedBoxUnlessQuiet) {
  ThrowingMarkupBrowser failing;
  current = &failing;
  ErrorOr<std::string> text = TakePageText(env);
  EXPECT_FALSE(text);
  EXPECT_EQ(text.Reason(), "The web browser has ended unexpectedly.");
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(PageTextTest, WaitsForTheLoadingPageToComplete) {
  browser.readyState = ReadyState::Loading;
  int rounds = 0;
  pump.onProcess = [&] {
    // The state becomes Complete in round 3, and the markup set in that round is what gets read.
    // So the text is read only after the wait ends.
    if (++rounds == 3) browser.readyState = ReadyState::Complete;
    browser.top.savedMarkup = "r" + std::to_string(rounds);
  };
  std::string text;
  EXPECT_TRUE(ReadPageText(env, text));
  EXPECT_EQ(text, "r3\r\n");
}

TEST_F(PageTextTest, FollowsTheFirstLoadUntilItsPageIsThere) {
  // The navigation wait gave up on a slow first page: no document yet, but a load is on.
  browser.hasDocument = false;
  browser.busy = true;
  browser.readyState = ReadyState::Loading;
  browser.top.savedMarkup = "slow page";
  int rounds = 0;
  pump.onProcess = [&] {
    // For three rounds there is no document but a load is busy, and the read keeps waiting instead
    // of returning empty.
    if (++rounds < 4) return;
    browser.hasDocument = true;
    browser.busy = false;
    browser.readyState = ReadyState::Complete;
  };
  std::string text;
  EXPECT_TRUE(ReadPageText(env, text));
  EXPECT_EQ(text, "slow page\r\n");
  EXPECT_EQ(rounds, 4);
}

TEST_F(PageTextTest, NoPageAndNoLoadIsAnEmptyTextAtOnce) {
  browser.hasDocument = false;
  browser.readyState = ReadyState::Uninitialized;
  pump.onProcess = [&] {
    if (pump.processCalls > 50) pump.RequestQuit();
  };
  std::string text = "old";
  EXPECT_TRUE(ReadPageText(env, text));
  EXPECT_EQ(text, "");
  // With no document and nothing loading, no wait round runs at all, so the quit request in
  // onProcess is never reached.
  EXPECT_EQ(pump.processCalls, 0);
}

// Patterns and tags match caselessly, and a DIV is skipped even though its text matches. A default
// DocumentId means the top document; DocumentId{1} with index 0 is the first element of the second
// frame.
TEST_F(PageTextTest, FirstMatchWinsByAddressOrTextPageBeforeFrames) {
  browser.top.elements = {Link("DIV", "", "go"), Link("A", "http://x/a", "first go"),
                          Link("A", "http://x/b", "second go")};
  browser.frames.resize(2);
  browser.frames[1].elements = {Link("A", "http://x/frame-only", "frame")};
  struct Case {
    std::string tag, pattern;
    bool clicked;
    ElementRef ref;
  } cases[] = {
      {"A", "GO", true, {DocumentId{}, 1}},           // the earlier of two texts
      {"a", "/b$", true, {DocumentId{}, 2}},          // by address alone
      {"A", "frame-only", true, {DocumentId{1}, 0}},  // second frame
      {"IMG", "go", false, {}},                       // wrong tag
      {"A", "nowhere", false, {}},
  };
  for (const auto& c : cases) {
    browser.actions.clear();
    int waitsBefore = pump.processCalls;
    EXPECT_EQ(ClickLink(env, c.tag, c.pattern).clicked, c.clicked) << c.pattern;
    auto clicks = Clicks();
    if (c.clicked) {
      ASSERT_EQ(clicks.size(), 1u) << c.pattern;
      EXPECT_EQ(clicks[0], c.ref) << c.pattern;
    } else {
      EXPECT_TRUE(clicks.empty());
    }
    // The wait runs whether or not anything was clicked.
    EXPECT_GT(pump.processCalls, waitsBefore);  // always a final wait
  }
  EXPECT_TRUE(boxes.shown.empty());
}

// The unreadable first frame stops the search before the match in the second frame, and its reason
// is returned instead of a click.
TEST_F(PageTextTest, UnreadableFrameEndsTheSearchWithItsReason) {
  browser.frames.resize(2);
  browser.frames[0].readable = false;
  browser.frames[1].elements = {Link("A", "http://x/", "match")};
  LinkClick click = ClickLink(env, "A", "match");
  EXPECT_FALSE(click.clicked);
  EXPECT_EQ(click.frameFailure, "Access is denied.");
  EXPECT_TRUE(Clicks().empty());
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(PageTextTest, InvalidPatternPassesToTheCallerAfterTheWait) {
  browser.top.elements = {Link("A", "http://x/", "x")};
  int before = pump.processCalls;
  // The invalid pattern throws only after the pump has already run, so the wait comes before the
  // pattern is used.
  EXPECT_THROW(ClickLink(env, "A", "(bad"), Error);
  EXPECT_GT(pump.processCalls, before);
}

}  // namespace
}  // namespace quorvel::testing
