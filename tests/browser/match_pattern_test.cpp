#include "browser/match_pattern.h"

#include <gtest/gtest.h>

#include "support/error.h"

namespace quorvel {
namespace {

TEST(MatchPattern, ModifiersOfTheSharedMatcher) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool matches;
  } cases[] = {
      {"ok", "result: OK", true},                                      // a search, case ignored
      {"ПРИВЕТ", "привет", true},   // Cyrillic caseless
      {"ё", "Ё", true},             // Yo small / capital
      {"grüße", "GRÜSSE", false},   // one letter is one letter: no ß to SS
      {"GRÜẞE", "grüße", true},     // caseless beyond Cyrillic
      {"😀.中", "a😀b中", true},     // "." takes one whole character
      {"a.b", "a\r\nb", false},                         // "." takes one character only
      {"a..b", "a\r\nb", true},                         // ... line breaks included
      {"^second$", "first\r\nsecond\r\nthird", false},  // CR is not a line end to $
      {"^second\r?$", "first\nsecond\nthird", true},    // multi-line anchors
      {"<b>.*</b>", "<b>1</b>\n<b>2</b>", true},
      {"\\w+", "абв", false},  // \w stays ASCII
      {"x", "", false},
      {"b", "a\xFF"
            "b",
       true},  // bytes that are not UTF-8 in a text match nothing, the rest is searched
  };
  MatchPattern matcher;
  for (const auto& c : cases) {
    matcher.SetMatchPattern(c.pattern);
    EXPECT_EQ(matcher.Matches(c.subject), c.matches) << c.pattern << " / " << c.subject;
  }
}

TEST(MatchPattern, GreedyCapturesComeBackWhole) {
  MatchPattern matcher;
  matcher.SetMatchPattern("src=\"([^\"]*)\".*(код)(x)?");
  auto match = matcher.Search("<img src=\"/pic.gif\"> Код and код");
  ASSERT_TRUE(match);
  ASSERT_EQ(match->groups.size(), 3u);
  EXPECT_EQ(match->groups[0], "/pic.gif");
  EXPECT_EQ(match->groups[1], "код");  // greedy: the last one
  EXPECT_FALSE(match->groups[2].has_value());
  EXPECT_FALSE(matcher.Search("nothing"));
}

TEST(MatchPattern, InvalidPatternFailsAtFirstUseEveryTime) {
  MatchPattern matcher;
  EXPECT_NO_THROW(matcher.SetMatchPattern("(unclosed"));
  EXPECT_THROW(matcher.Matches("text"), Error);
  EXPECT_THROW(matcher.Matches("text"), Error);
  matcher.SetMatchPattern("fine");
  EXPECT_TRUE(matcher.Matches("fine"));
}

}  // namespace
}  // namespace quorvel
