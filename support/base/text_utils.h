#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Small helpers over byte strings (the program's UTF-8 texts among them).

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

// Reads a text as a signed 32-bit integer: leading blanks, an optional sign, then
// decimal digits, or hexadecimal digits behind "$", "x" or "0x" (x in either case). Anything
// else (trailing blanks included), an empty text or a value out of range gives nullopt.
std::optional<int32_t> ParseInteger(std::string_view text);

// Splits at CR LF, a lone CR and a lone LF. A final line break does not start another line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace quorvel
