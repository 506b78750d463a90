/*
 * Checks the chromium planner that turns a NUL-ended header block into the name and value lines
 * the browser sends, plus notes for lines it drops or rewrites. Each case gives a block, the lines
 * expected in order and the number of notes, and the second test pins the wording of one note.
 */
#include "browser/chromium/request_headers.h"

#include <gtest/gtest.h>

#include "support/text_codec.h"

namespace quorvel::chromium {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Values keep their trailing spaces ("two  "), empty lines are skipped, and nothing after a NUL is
// read.
TEST(RequestHeadersTest, WhatTheBrowserSendsOfAHeaderBlock) {
  const struct {
    std::string block;
    Headers sent;
    size_t notes;
  } cases[] = {
      {"X-A: 1\r\nX-B:two  \r\r\nReferer: http://r.example/p?q=1\r", 
       {{"X-A", "1"}, {"X-B", "two  "}, {"Referer", "http://r.example/p?q=1"}}, 0},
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
      {Cp1251("X-Name: Имя\r"), {{"X-Name", "Имя"}}, 1},
  };
  for (const auto& c : cases) {
    RequestHeaderPlan plan = PlanRequestHeaders(c.block);
    EXPECT_EQ(plan.headers, c.sent) << c.block;
    // Only the count of notes is compared: a line without a colon or name, or an uppercase scheme,
    // adds none.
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

}  // namespace
}  // namespace quorvel::chromium
