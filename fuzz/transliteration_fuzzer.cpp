// Feeds arbitrary texts (read as a user's text: UTF-8 when valid, else Windows-1251) through the
// transliteration in every mode and checks that no Russian letter is left, that every other
// character comes through unchanged and in order, and that each letter became Latin letters.

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "support/text_codec.h"
#include "support/transliteration.h"

using quorvel::fuzzing::Check;

namespace {

bool IsRussianLetter(char32_t c) { return (c >= 0x410 && c <= 0x44F) || c == 0x401 || c == 0x451; }
bool IsReplacement(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '~' || c == '\'';
}

// The characters of a UTF-8 text that are neither Russian letters nor replacement letters, and
// how many Russian letters it has.
std::u32string Kept(const std::string& text, size_t* letters) {
  std::u32string kept;
  for (size_t at = 0; at < text.size();) {
    quorvel::Utf8Character c = quorvel::ReadUtf8Character(text, at);
    at += c.length;
    if (IsRussianLetter(c.codePoint)) {
      if (letters != nullptr) ++*letters;
    } else if (!IsReplacement(c.codePoint)) {
      kept.push_back(c.codePoint);
    }
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  fuzzing::InputReader input(data, size);
  uint8_t modes = input.Byte();
  std::string text = UserTextToUtf8(input.Rest());

  // The replacement table is shared by every instance, so one instance serves every input and
  // its modes are set each time.
  static Transliterator transliterator;
  transliterator.SetShchaMode(static_cast<ShchaSpelling>(modes % 5));
  transliterator.SetXaMode((modes / 5) % 2 ? XaSpelling::kKh : XaSpelling::kX);
  transliterator.SetOriginal(text + "x");  // a different text first, so that this one converts
  transliterator.SetOriginal(text);
  const std::string& converted = transliterator.Converted();
  Check(transliterator.Original() == text);

  size_t letters = 0;
  std::u32string kept = Kept(text, &letters);
  size_t lettersAfter = 0;
  Check(Kept(converted, &lettersAfter) == kept);
  Check(lettersAfter == 0);
  // Every letter (one UTF-16 unit) gives one to four Latin letters ("shch" is the longest).
  Check(Utf16Length(converted) >= Utf16Length(text));
  Check(Utf16Length(converted) <= Utf16Length(text) + 3 * letters);

  // Converting the same text again changes nothing, and a fresh text starts afresh.
  std::string again = converted;
  transliterator.SetOriginal(text);
  Check(transliterator.Converted() == again);
  return 0;
}
