/*
 * Reads and writes the settings file in the text of a registry export: a header line, the
 * program's key section, and quoted value names with dword, hex, hex(kind) or quoted-text data.
 * ParseSettingsFile first joins backslash-continued physical lines into logical ones that remember
 * their starting line number, then checks header, key lines and values in order and stops at the
 * first damaged line. FormatSettingsFile writes the values back in the iteration order of
 * StoredValues, with no continuation lines.
 */
#include "run/settings_file.h"
#include "support/base/text_utils.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace quorvel {

const char kSettingsKeyPath[] = "HKEY_CURRENT_USER\\Software\\Halvik\\QUORVEL";

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// A settings file holds seven values of 81 bytes; anything far larger is not one.
constexpr size_t kMaxValueBytes = size_t{64} * 1024;

// Only blanks and tabs: the settings file is a line-based text format.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// "2f,68,00" (blanks allowed around the commas; empty for no bytes).
bool ParseHexBytes(std::string_view text, std::string& bytes) {
  text = TrimBlanks(text);
  if (text.empty()) return true;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = TrimBlanks(text.substr(0, comma));
    if (item.size() != 2) return false;
    int high = HexDigit(item[0]);
    int low = HexDigit(item[1]);
    if (high < 0 || low < 0) return false;
    if (bytes.size() >= kMaxValueBytes) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// A quoted name with \\ and \" escapes; text starts at the opening quote. On success, rest is
// what follows the closing quote.
bool ParseQuoted(std::string_view text, std::string& out, std::string_view& rest) {
  if (text.empty() || text.front() != '"') return false;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) return false;
      out.push_back(text[++i]);
    } else if (c == '"') {
      rest = text.substr(i + 1);
      return true;
    } else {
      out.push_back(c);
    }
  }
  return false;
}

bool ParseValueData(std::string_view data, StoredValue& value) {
  if (StartsWith(data, "dword:")) {
    // Exactly eight hex digits, kept low byte first: "dword:00000102" is stored as bytes 02, 01,
    // 00, 00.
    std::string_view digits = TrimBlanks(data.substr(6));
    if (digits.size() != 8) return false;
    uint32_t number = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return false;
      number = number * 16 + static_cast<uint32_t>(d);
    }
    value.kind = ValueKind::Dword;
    value.data.clear();
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    return true;
  }
  if (StartsWith(data, "hex:")) {
    value.kind = ValueKind::Binary;
    return ParseHexBytes(data.substr(4), value.data);
  }
  if (StartsWith(data, "hex(")) {
    size_t close = data.find("):");
    // close is where "):" starts: 4 means no digits, and past 12 means more than eight digits, so
    // the kind fits 32 bits; "hex(7):00" has close 5 and kind 7.
    if (close == std::string_view::npos || close == 4 || close > 12) return false;
    uint32_t kind = 0;
    for (char c : data.substr(4, close - 4)) {
      int d = HexDigit(c);
      if (d < 0) return false;
      kind = kind * 16 + static_cast<uint32_t>(d);
    }
    value.kind = static_cast<ValueKind>(kind);
    return ParseHexBytes(data.substr(close + 2), value.data);
  }
  if (StartsWith(data, "\"")) {
    // A text written the short way, "name"="text": stored with its zero byte like any text.
    std::string text;
    std::string_view rest;
    if (!ParseQuoted(data, text, rest) || !TrimBlanks(rest).empty()) return false;
    if (text.size() >= kMaxValueBytes) return false;
    value.kind = ValueKind::Text;
    value.data = text + '\0';
    return true;
  }
  return false;
}

SettingsFileParse Damaged(int line, std::string problem) {
  SettingsFileParse parse;
  parse.line = line;
  parse.problem = std::move(problem);
  return parse;
}

// Compares the key path with ASCII case ignored.
bool SameKeyPath(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

SettingsFileParse ParseSettingsFile(std::string_view text) {
  // Logical lines: a line ending in a backslash goes on in the next one, as exports wrap long
  // hex lists.
  struct Line {
    std::string text;
    int number;
  };
  std::vector<Line> lines;
  {
    std::string current;
    int number = 0;
    int startNumber = 1;
    size_t pos = 0;
    // A UTF-8 byte order mark at the start is skipped.
    if (StartsWith(text, "\xEF\xBB\xBF")) pos = 3;
    // The <= lets an empty text or a final empty line be taken once; the break ends the loop.
    while (pos <= text.size()) {
      size_t end = text.find_first_of("\r\n", pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view raw = text.substr(pos, end - pos);
      ++number;
      // The number reported is the physical line that holds the zero byte.
      if (raw.find('\0') != std::string_view::npos) return Damaged(number, "zero byte");
      // A logical line's number is that of its first physical line, so errors point where it
      // begins.
      if (current.empty()) startNumber = number;
      std::string_view trimmed = TrimBlanks(raw);
      // Parts are trimmed before they are joined: "2f,\" then "  68" gives "2f,68".
      if (!trimmed.empty() && trimmed.back() == '\\') {
        current += std::string(trimmed.substr(0, trimmed.size() - 1));
      } else {
        current += std::string(trimmed);
        lines.push_back({current, startNumber});
        current.clear();
      }
      if (end == text.size()) break;
      pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    // A continuation on the last line is still kept as a line.
    if (!current.empty()) lines.push_back({current, startNumber});
  }

  SettingsFileParse parse;
  bool headerSeen = false;
  bool inOurKey = false;
  for (const Line& line : lines) {
    std::string_view content = line.text;
    // Blank and ';' lines are skipped everywhere, before the header too.
    if (content.empty() || content.front() == ';') continue;
    if (!headerSeen) {
      // The first line that is neither blank nor a comment must be exactly the header.
      if (content != kHeader) return Damaged(line.number, "missing header line");
      headerSeen = true;
      continue;
    }
    if (content.front() == '[') {
      if (content.back() != ']') return Damaged(line.number, "unclosed key name");
      std::string_view key = content.substr(1, content.size() - 2);
      // Every key line must name the program's key; several such sections merge into one set of
      // values.
      if (!SameKeyPath(key, kSettingsKeyPath)) return Damaged(line.number, "unknown key");
      inOurKey = true;
      continue;
    }
    if (!inOurKey) return Damaged(line.number, "value outside the key");
    std::string name;
    std::string_view rest;
    if (content.front() == '@') {
      return Damaged(line.number, "default value");
    }
    if (!ParseQuoted(content, name, rest)) return Damaged(line.number, "bad value name");
    rest = TrimBlanks(rest);
    if (rest.empty() || rest.front() != '=') return Damaged(line.number, "missing '='");
    rest = TrimBlanks(rest.substr(1));
    // "-" deletes a value that an earlier line set.
    if (rest == "-") {
      parse.values.erase(name);
      continue;
    }
    StoredValue value;
    if (!ParseValueData(rest, value)) return Damaged(line.number, "bad value data");
    // A later line with the same name replaces the earlier value.
    parse.values[name] = std::move(value);
  }
  if (!headerSeen) return Damaged(1, "missing header line");
  parse.ok = true;
  return parse;
}

std::string FormatSettingsFile(const StoredValues& values) {
  std::string text;
  text += kHeader;
  text += "\r\n\r\n[";
  text += kSettingsKeyPath;
  text += "]\r\n";
  char hex[4];
  for (const auto& [name, value] : values) {
    text += '"';
    for (char c : name) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += "\"=";
    // A Dword whose data is not four bytes falls through to the hex(kind) form.
    if (value.kind == ValueKind::Dword && value.data.size() == 4) {
      uint32_t number = 0;
      // Rebuilds the number low byte first, the reverse of the parse: 02, 01, 00, 00 gives
      // "00000102".
      for (int i = 3; i >= 0; --i) number = number * 256 + static_cast<uint8_t>(value.data[i]);
      char digits[16];
      std::snprintf(digits, sizeof digits, "%08x", number);
      text += "dword:";
      text += digits;
    } else {
      if (value.kind == ValueKind::Binary) {
        text += "hex:";
      } else {
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<uint32_t>(value.kind));
        text += prefix;
      }
      // Bytes are written on one line, comma-separated, so the written file never needs a
      // continuation.
      for (size_t i = 0; i < value.data.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<uint8_t>(value.data[i]));
        if (i > 0) text += ',';
        text += hex;
      }
    }
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}

}  // namespace quorvel
