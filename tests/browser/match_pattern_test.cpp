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
      {"\xcf\xd0\xc8\xc2\xc5\xd2", "\xef\xf0\xe8\xe2\xe5\xf2", true},  // Cyrillic caseless
      {"\xb8", "\xa8", true},                                          // Yo small / capital
      {"a.b", "a\r\nb", false},                         // "." takes one character only
      {"a..b", "a\r\nb", true},                         // ... line breaks included
      {"^second$", "first\r\nsecond\r\nthird", false},  // CR is not a line end to $
      {"^second\r?$", "first\nsecond\nthird", true},    // multi-line anchors
      {"<b>.*</b>", "<b>1</b>\n<b>2</b>", true},
      {"\\w+", "\xe0\xe1\xe2", false},  // \w stays ASCII
      {"x", "", false},
  };
  MatchPattern matcher;
  for (const auto& c : cases) {
    matcher.SetMatchPattern(c.pattern);
    EXPECT_EQ(matcher.Matches(c.subject), c.matches) << c.pattern << " / " << c.subject;
  }
}

TEST(MatchPattern, GreedyCapturesComeBackInWindows1251) {
  MatchPattern matcher;
  matcher.SetMatchPattern("src=\"([^\"]*)\".*(\xea\xee\xe4)(x)?");
  auto match = matcher.Search("<img src=\"/pic.gif\"> \xca\xee\xe4 and \xea\xee\xe4");
  ASSERT_TRUE(match);
  ASSERT_EQ(match->groups.size(), 3u);
  EXPECT_EQ(match->groups[0], "/pic.gif");
  EXPECT_EQ(match->groups[1], "\xea\xee\xe4");  // greedy: the last one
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
