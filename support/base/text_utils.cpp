/*
 * Byte-level text helpers: trimming, replacing, ASCII case changes, hexadecimal digits, 32-bit
 * integer parsing with optional hexadecimal prefixes, and line splitting over all three line-break
 * forms.
 */
#include "support/base/text_utils.h"

namespace quorvel {

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  // An empty `from` would match at every position and never advance, so the text comes back
  // unchanged.
  if (from.empty()) return std::string(text);
  size_t pos = 0;
  while (true) {
    size_t found = text.find(from, pos);
    if (found == std::string_view::npos) break;
    result.append(text.substr(pos, found - pos));
    result.append(to);
    // The search resumes after the match, so matches never overlap: "aaa" with "aa" to "b" gives
    // "ba".
    pos = found + from.size();
  }
  result.append(text.substr(pos));
  return result;
}

std::string AsciiUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string AsciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The size check comes first, so strings of unequal length are never copied.
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<int32_t> ParseInteger(std::string_view text) {
  size_t i = 0;
  // Only blanks lead a number; a tab or any other control character makes it no number.
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  // "$1F", "x1F" and "0x1F" all read as 31; "-$10" reads as -16.
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A lone sign or prefix, such as "-" or "0x", has no digits and gives nullopt.
  if (i == text.size()) return std::nullopt;  // No digits at all.

  // The magnitude is gathered in 64 bits and checked against the 32-bit range as it grows,
  // so any number of leading zeros is fine and no digit string can overflow.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit =
        base == 16 ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return std::nullopt;
  }
  // Negation happens in 64 bits, so a magnitude of 2^31 becomes exactly INT32_MIN.
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // CR LF counts as one break: "a\r\n\nb" gives "a", "" and "b".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  // Text after the last break is a final line; "a\n" gives only "a".
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace quorvel
