#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Small helpers over Windows-1251 byte strings.

// Removes blanks and control characters (every byte up to and including the blank) at both ends.
std::string Trim(std::string_view text);

// Replaces every occurrence of `from` (not empty) by `to`, left to right.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// Changes only the Latin letters a-z / A-Z; every other byte, Cyrillic included, stays.
std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The value of a hexadecimal digit (either case), or -1 for any other character.
int HexDigit(char c);

// Splits at CR LF, a lone CR and a lone LF. A final line break does not start another line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace quorvel
