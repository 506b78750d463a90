/*
 * Tests the two conversions of script values: ValueToText, which turns each kind of value into its
 * text, and ReadInteger, which reads a 32-bit integer from text or gives the caller's default.
 * Each test runs a table of cases through the function and names the input of any case that fails.
 */
#include "scenario/script_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/error.h"

namespace quorvel {
namespace {

struct TextCase {
  ScriptValue value;
  std::string text;
};

// Numbers follow script number-to-text rules: shortest round-tripping digits, plain notation from
// 1e-6 up to below 1e21 and exponent notation outside it, and negative zero as "0".
TEST(ValueToText, ConvertsEveryKindOfValue) {
  const TextCase cases[] = {
      {std::string("OK"), "OK"},
      {std::string("\xCF\xF0\xE8\xE2\xE5\xF2"), "\xCF\xF0\xE8\xE2\xE5\xF2"},  // Cyrillic, unchanged
      {std::string(), ""},
      {ScriptUndefined{}, ""},
      {int32_t{160}, "160"},
      {int32_t{-1}, "-1"},
      {std::numeric_limits<int32_t>::min(), "-2147483648"},
      {true, "true"},
      {false, "false"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {4294967296.0, "4294967296"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {-0.0, "0"},
      {std::nan(""), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {ScriptObject{"1,2,3"}, "1,2,3"},
      {ScriptObject{"[object Object]"}, "[object Object]"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(ValueToText(c.value), c.text) << "expected " << c.text;
  }
}

// Undefined gives empty text, but null has none, so converting it throws.
TEST(ValueToText, NullCannotBeConverted) { EXPECT_THROW(ValueToText(ScriptNull{}), Error); }

struct IntegerCase {
  std::string text;
  int32_t expected;
};

TEST(ReadInteger, ReadsDecimalAndHexadecimalWithinRange) {
  // No case reads to this value, so a fallback is told apart from a real read.
  const int32_t d = -77;  // the caller's default
  // Hexadecimal takes a "$", "x" or "0x" prefix in either case after an optional sign; its
  // magnitude is range-checked with the sign, so 0x80000000 fits only negated.
  const IntegerCase cases[] = {
      {"160", 160},
      {"0", 0},
      {"  42", 42},
      {"+5", 5},
      {"-12", -12},
      {"000000000000000123", 123},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"$FF", 255},
      {"$ff", 255},
      {"x1A", 26},
      {"X1a", 26},
      {"0x10", 16},
      {"0X10", 16},
      {"-$10", -16},
      {" -0x7FFFFFFF", -2147483647},
      {"-0x80000000", std::numeric_limits<int32_t>::min()},
      // Everything below gives the default.
      {"", d},
      {"   ", d},
      // Only blanks may lead; a tab or a line break is no blank.
      {"\t7", d},
      {" \t7", d},
      {"\n7", d},
      {"12 ", d},
      {"1 2", d},
      {"12abc", d},
      {"1.5", d},
      {"+", d},
      {"-", d},
      {"--5", d},
      {"+-5", d},
      {"$", d},
      {"0x", d},
      {"$G", d},
      {"0x1G", d},
      {"$-5", d},
      {"2147483648", d},
      {"-2147483649", d},
      {"99999999999999999999999", d},
      {"0x80000000", d},
      {"$FFFFFFFF", d},
      {"OK", d},
      {"\xB3\xB3", d},
  };
  for (const IntegerCase& c : cases) {
    // The text is named because many cases share the default.
    EXPECT_EQ(ReadInteger(c.text, d), c.expected) << "text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace quorvel
