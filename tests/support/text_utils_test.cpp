/*
 * Tests the small text helpers: case-insensitive comparison that folds only Latin letters, integer
 * parsing with its prefixes and bounds, and splitting at CR, LF and CRLF.
 */
#include "support/base/text_utils.h"

#include <gtest/gtest.h>

#include <climits>

#include "support/text_codec.h"

namespace quorvel {
namespace {

TEST(TextUtilsTest, EqualsIgnoringAsciiCaseFoldsOnlyLatinLetters) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Submit", "sUBMIT"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("submit", "submi"));
  // These differ only in Cyrillic case, which is not folded.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("Да", "да"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));  // not folded by a blind bit flip
}

TEST(TextUtilsTest, ParseInteger) {
  // Leading spaces are accepted but tabs and trailing characters are not; "$", "0x" and "x" mark
  // hexadecimal, and anything beyond the int32 range gives nullopt.
  const std::vector<std::pair<std::string, std::optional<int32_t>>> cases = {
      {"3", 3},
      {"-2", -2},
      {"+4", 4},
      {"  5", 5},
      {"\t5", std::nullopt},
      {"$1F", 31},
      {"0x10", 16},
      {"x10", 16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"3 ", std::nullopt},
      {"3a", std::nullopt},
      {"-", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, number] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseInteger(text), number);
  }
}

TEST(TextUtilsTest, SplitLinesAtEveryKindOfLineBreak) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
  // A final line break adds no empty last line, while a break with nothing before it yields an
  // empty line.
  EXPECT_EQ(SplitLines("a\r\n"), (Lines{"a"}));
  EXPECT_EQ(SplitLines("\n\n"), (Lines{"", ""}));
  EXPECT_EQ(SplitLines(""), Lines{});
}

}  // namespace
}  // namespace quorvel
