/*
 * Tests the request plan's pieces, from scenario text to what leaves: building a header block from
 * headers and referer, parsing such a block back into lines, adding a scheme to an address, and
 * encoding a body in the charset its Content-Type declares. PlanRequest then puts these into a GET
 * or POST plan. The header-planning cases repeat those of the chromium planner, with the last one
 * given in UTF-8.
 */
#include "browser/request_plan.h"

#include <gtest/gtest.h>

#include "support/text_codec.h"

namespace quorvel {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(RequestHeadersTest, WhatTheBrowserSendsOfAHeaderBlock) {
  const struct {
    std::string block;
    Headers sent;
    size_t notes;
  } cases[] = {
      {"X-A: 1\r\nX-B:two  \r\r\nReferer: http://r.example/p?q=1\r",
       {{"X-A", "1"}, {"X-B", "two  "}, {"Referer", "http://r.example/p?q=1"}},
       0},
      {std::string("X-A: 1\r\0X-B: 2\r", 15), {{"X-A", "1"}}, 0},
      {"no colon\r\n: no name\r\n", {}, 0},
      // Referers the browser refuses or changes.
      {"Referer: /relative.html\r", {}, 1},
      {"Referer: not a url\r", {}, 1},
      {"Referer: ftp://r.example/\r", {}, 1},
      {"Referer: http:///no-host\r", {}, 1},
      {"Referer: https://r.example/p#frag\r", {{"Referer", "https://r.example/p"}}, 1},
      {"Referer: http://user:pw@r.example/p\r", {{"Referer", "http://r.example/p"}}, 1},
      {"Referer: HTTP://R.example/\r", {{"Referer", "HTTP://R.example/"}}, 0},
      // One line per name: the first one written.
      {"Referer: http://a/\r\nreferer: http://b/\r", {{"Referer", "http://a/"}}, 1},
      {"X-A: 1\r\nx-a: 2\r", {{"X-A", "1"}}, 1},
      // A name that is no token is not sent; a value beyond ASCII goes in UTF-8.
      {"Bad Name: 1\r", {}, 1},
      {"X-Name: Имя\r", {{"X-Name", "Имя"}}, 1},
  };
  for (const auto& c : cases) {
    RequestHeaderPlan plan = PlanRequestHeaders(c.block);
    EXPECT_EQ(plan.headers, c.sent) << c.block;
    EXPECT_EQ(plan.notes.size(), c.notes) << c.block;
  }
}

TEST(RequestHeadersTest, NotesNameWhatWasWritten) {
  RequestHeaderPlan plan = PlanRequestHeaders("Referer: /relative.html\r");
  ASSERT_EQ(plan.notes.size(), 1u);
  EXPECT_EQ(plan.notes[0],
            "Header \"Referer: /relative.html\" not sent: the browser sends only an absolute "
            "http or https address as referer.");
}

// The block is the headers, a CR, "Referer: " with the referer untouched, a CR and a NUL. A part
// that is only whitespace is left out, and two empty parts give an empty string with no NUL.
TEST(HeaderBlock, RefererAndHeadersMakeTheBlock) {
  struct Case {
    std::string headers, referer, block;
  } cases[] = {
      {"", "", ""},
      {"  \t", " ", ""},
      {"", "http://r/", std::string("Referer: http://r/\r\0", 20)},
      {"A: 1\r\n", "", std::string("A: 1\r\n\r\0", 8)},
      {"A: 1\r\n", " http://r/ ", std::string("A: 1\r\n\rReferer:  http://r/ \r\0", 29)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildHeaderBlock(c.headers, c.referer), c.block) << c.headers << "|" << c.referer;
  }
}

TEST(HeaderBlock, TheBrowserSendsItsNamedLinesUpToTheNul) {
  // Names lose the space before the colon, values lose the spaces after it, and the Referer line
  // comes last.
  EXPECT_EQ(ParseHeaderBlock(BuildHeaderBlock("A: 1\r\nB :  two words\r\n", "http://r/")),
            (Headers{{"A", "1"}, {"B", "two words"}, {"Referer", "http://r/"}}));
  // A line without a colon and one with an empty name are skipped, "C:" gives an empty value, and
  // the NUL after it hides "D: after".
  EXPECT_EQ(ParseHeaderBlock(std::string("no colon\n: no name\rC:\0D: after", 30)),
            (Headers{{"C", ""}}));
}

TEST(Address, OneWithoutSchemeIsAWebAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"sms.example.net/send", "http://sms.example.net/send"},
      {"https://x/", "https://x/"},
      {"About:blank", "About:blank"},
      {"data:text/html,x", "data:text/html,x"},
      {"", "http://"},
  };
  for (const auto& [address, loaded] : cases) EXPECT_EQ(AddressWithScheme(address), loaded);
}

TEST(RequestBodyTest, TheBodyLeavesInTheCharsetItsHeadersDeclare) {
  const std::string block("X-Key: k\r\0", 10);  // a block ends with a NUL
  struct Case {
    std::string text, headers;
    std::optional<std::string> bytes;
    std::string charset;
    std::string errorPart;  // empty when the body can be sent
  } cases[] = {
      {"", "", std::nullopt, "windows-1251", ""},
      // No zero byte is added after the text.
      {"a=1", "", std::string("a=1"), "windows-1251", ""},
      // Without a declared charset the body is Windows-1251, as scenarios of such pages expect.
      {"text=Привет", "Content-Type: application/x-www-form-urlencoded\r",
       std::string("text=\xCF\xF0\xE8\xE2\xE5\xF2"), "windows-1251", ""},
      {"Привет", "Content-Type: text/plain; charset=UTF-8\r", std::string("Привет"), "utf-8", ""},
      {"Привет 😀", "content-type: application/json;charset=\"utf-8\"\r",
       std::string("Привет 😀"), "utf-8", ""},
      {"Привет", "X-A: 1\rContent-Type: text/plain; charset=KOI8-R\r",
       std::string("\xF0\xD2\xC9\xD7\xC5\xD4"), "koi8-r", ""},
      {"café", "Content-Type: text/plain; charset=iso-8859-15\r", std::string("caf\xE9"),
       "iso-8859-15", ""},
      // Never a silent "?": the character, the charset, and what to do.
      {"Grüße", "", std::nullopt, "windows-1251", "\"ü\", which Windows-1251 lacks; declare"},
      {"😀", "Content-Type: text/plain; charset=koi8-r\r", std::nullopt, "koi8-r",
       "\"😀\", which the charset \"koi8-r\""},
      {"x", "Content-Type: text/plain; charset=x-nobody\r", std::nullopt, "x-nobody",
       "\"x-nobody\" (Content-Type) is unknown"},
  };
  for (const Case& c : cases) {
    // The case's lines come before the NUL-ended block, so Content-Type is found even after an
    // earlier line such as "X-A: 1".
    RequestBody body = BuildRequestBody(c.text, c.headers + block);
    EXPECT_EQ(body.bytes, c.bytes) << c.text << " / " << c.headers;
    // The charset is reported in lower case even when the header writes it in capitals, and the
    // default is reported even when nothing is sent.
    EXPECT_EQ(body.charset, c.charset) << c.text << " / " << c.headers;
    if (c.errorPart.empty()) {
      EXPECT_EQ(body.error, "") << c.text;
    } else {
      EXPECT_NE(body.error.find(c.errorPart), std::string::npos) << body.error;
      // rfind from position 0 can only match at the start, so every error must begin with this
      // sentence.
      EXPECT_EQ(body.error.rfind("The request body was not sent", 0), 0u) << body.error;
    }
  }
}

TEST(RequestPlanTest, WhatLeavesForTheAnswersOfAScenario) {
  RequestPlan post = PlanRequest("gw.example/send", "to=1&text=hi", "http://gw.example/form",
                                 "X-Key: k\r\nContent-Length: 5");
  // Non-empty data makes a POST whose body is that string as given.
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.address, "http://gw.example/send");
  EXPECT_EQ(post.body, std::optional<std::string>("to=1&text=hi"));
  // The lines go out as written, in order, and no Content-Type is made up for the body.
  EXPECT_EQ(
      post.headers.headers,
      (Headers{{"X-Key", "k"}, {"Content-Length", "5"}, {"Referer", "http://gw.example/form"}}));

  RequestPlan get = PlanRequest("https://gw.example/?q=1", "", "/relative", "");
  // Empty data gives a GET with no body at all, not an empty one.
  EXPECT_EQ(get.method, "GET");
  EXPECT_FALSE(get.body);
  EXPECT_EQ(get.address, "https://gw.example/?q=1");
  // The relative referer is left out of the sent lines with one note, yet the header block keeps
  // it as written.
  EXPECT_TRUE(get.headers.headers.empty());
  ASSERT_EQ(get.headers.notes.size(), 1u);
  EXPECT_EQ(get.headerBlock, std::string("Referer: /relative\r\0", 20));
}

}  // namespace
}  // namespace quorvel
