/*
 * Tests PercentEncode, which keeps ASCII letters, digits and the given unreserved bytes and writes
 * every other byte as % plus two upper-case hex digits. Also tests HexBytes, which prints bytes as
 * lower-case pairs separated by blanks.
 */
#include "support/percent_encoding.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(PercentEncodingTest, KeepsLettersDigitsAndTheUnreservedSetAndEncodesEveryOtherByte) {
  struct Case {
    std::string text;
    std::string_view unreserved;
    std::string encoded;
  };
  // A byte outside ASCII is escaped byte by byte, so é, two UTF-8 bytes, becomes %C3%A9.
  const Case cases[] = {
      {"Az09-_.!~*'()", kUriComponentUnreserved, "Az09-_.!~*'()"},
      {"a b/c&d=é", kUriComponentUnreserved, "a%20b%2Fc%26d%3D%C3%A9"},
      {"/tmp/my page~1.html", kFilePathUnreserved, "/tmp/my%20page~1.html"},
      {"it's (1)!", kFilePathUnreserved, "it%27s%20%281%29%21"},
      {std::string("\0\xFF", 2), kUriComponentUnreserved, "%00%FF"},
      {"", kUriComponentUnreserved, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PercentEncode(c.text, c.unreserved), c.encoded);
  }
}

TEST(PercentEncodingTest, HexBytesAreLowerCasePairsBetweenBlanks) {
  EXPECT_EQ(HexBytes("\xD0\x9F"
                     "a"),
            "d0 9f 61");
  EXPECT_EQ(HexBytes(std::string(1, '\0')), "00");
  EXPECT_EQ(HexBytes(""), "");
}

}  // namespace
}  // namespace quorvel
