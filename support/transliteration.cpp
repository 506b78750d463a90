#include "support/transliteration.h"

#include <array>

#include "support/text_codec.h"

namespace quorvel {
namespace {

constexpr unsigned char kCapitalYo = 0xA8;
constexpr unsigned char kSmallYo = 0xB8;
constexpr unsigned char kCapitalA = 0xC0;

// Lower-case replacements of А..Я in alphabetical order (index = code - 0xC0). The entries of
// щ and х are rewritten by the conversion modes; the table is process-wide on purpose.
std::array<std::string, 32>& ReplacementTable() {
  static std::array<std::string, 32> table = {
      "a", "b", "v", "g", "d", "e", "zh", "z",  "i",  "j",  "k", "l", "m", "n", "o",  "p",
      "r", "s", "t", "u", "f", "x", "c",  "ch", "sh", "sj", "~", "y", "'", "e", "yu", "ya"};
  return table;
}

constexpr size_t kShchaIndex = 0xD9 - kCapitalA;  // Щ
constexpr size_t kXaIndex = 0xD5 - kCapitalA;     // Х

const char* ShchaReplacement(ShchaSpelling mode) {
  switch (mode) {
    case ShchaSpelling::kSj:
      return "sj";
    case ShchaSpelling::kShch:
      return "shch";
    case ShchaSpelling::kW:
      return "w";
    case ShchaSpelling::kQ:
      return "q";
    case ShchaSpelling::kSch:
      return "sch";
  }
  return "sj";
}

void RaiseLatin(std::string& text, size_t count) {
  for (size_t i = 0; i < count && i < text.size(); ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
}

}  // namespace

unsigned char Cp1251Upper(unsigned char byte) {
  if (byte >= 'a' && byte <= 'z') return static_cast<unsigned char>(byte - 'a' + 'A');
  if (byte >= 0xE0) return static_cast<unsigned char>(byte - 0x20);
  if (byte == kSmallYo) return kCapitalYo;
  return byte;
}

Transliterator::Transliterator() = default;

void Transliterator::SetShchaMode(ShchaSpelling mode) {
  if (mode == shchaMode_) return;
  shchaMode_ = mode;
  ReplacementTable()[kShchaIndex] = ShchaReplacement(mode);
}

void Transliterator::SetXaMode(XaSpelling mode) {
  if (mode == xaMode_) return;
  xaMode_ = mode;
  ReplacementTable()[kXaIndex] = mode == XaSpelling::kKh ? "kh" : "x";
}

void Transliterator::SetOriginal(const std::string& text) {
  if (text == original_) return;
  previousCapital_ = false;
  currentCapital_ = false;
  original_ = text;
  converted_ = Convert(original_);
}

namespace {

// The Windows-1251 byte of a Cyrillic letter of the Russian alphabet (А..я, Ё, ё), or 0 for any
// other character: the conversion works on those bytes, as its table is laid out.
unsigned char RussianLetterByte(char32_t c) {
  if (c >= 0x410 && c <= 0x44F) return static_cast<unsigned char>(c - 0x410 + kCapitalA);
  if (c == 0x401) return kCapitalYo;
  if (c == 0x451) return kSmallYo;
  return 0;
}

// Whether a character is its own capital form, as Cp1251Upper sees it: every character but the
// small Latin and small Russian letters.
bool IsOwnCapital(char32_t c) {
  unsigned char byte = RussianLetterByte(c);
  if (byte != 0) return Cp1251Upper(byte) == byte;
  return !(c >= 'a' && c <= 'z');
}

}  // namespace

std::string Transliterator::Convert(const std::string& source) {
  const auto& table = ReplacementTable();
  std::string result;
  result.reserve(source.size() + source.size() / 2);
  for (size_t i = 0; i < source.size();) {
    Utf8Character c = ReadUtf8Character(source, i);
    unsigned char byte = RussianLetterByte(c.codePoint);
    if (byte == 0) {
      // Every character outside the Russian alphabet passes through unchanged.
      result.append(source, i, c.length);
      i += c.length;
      previousCapital_ = false;
      continue;
    }
    i += c.length;
    unsigned char capital = Cp1251Upper(byte);
    currentCapital_ = byte == capital;
    std::string replacement = capital == kCapitalYo ? "yo" : table[capital - kCapitalA];
    if (currentCapital_) {
      // Past the end of the text stands a character that is its own capital form.
      bool nextIsCapital =
          i >= source.size() || IsOwnCapital(ReadUtf8Character(source, i).codePoint);
      if (previousCapital_ && nextIsCapital) RaiseLatin(replacement, replacement.size());
      RaiseLatin(replacement, 1);
    }
    result += replacement;
    previousCapital_ = currentCapital_;
  }
  return result;
}

}  // namespace quorvel
