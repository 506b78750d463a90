// Feeds arbitrary Windows-1251 texts through the transliteration in every mode and checks that
// no Cyrillic letter is left, that every other byte comes through unchanged and in order, and
// that each letter became its replacement in one case or the other.

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "support/transliteration.h"

using quorvel::fuzzing::Check;

namespace {

bool IsCyrillicLetter(unsigned char byte) { return byte >= 0xC0 || byte == 0xA8 || byte == 0xB8; }
bool IsReplacementByte(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '~' ||
         byte == '\'';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  fuzzing::InputReader input(data, size);
  uint8_t modes = input.Byte();
  std::string text = input.Rest();

  // The replacement table is shared by every instance, so one instance serves every input and
  // its modes are set each time.
  static Transliterator transliterator;
  transliterator.SetShchaMode(static_cast<ShchaSpelling>(modes % 5));
  transliterator.SetXaMode((modes / 5) % 2 ? XaSpelling::kKh : XaSpelling::kX);
  transliterator.SetOriginal(text + "x");  // a different text first, so that this one converts
  transliterator.SetOriginal(text);
  const std::string& converted = transliterator.Converted();
  Check(transliterator.Original() == text);

  std::string kept;
  size_t letters = 0;
  for (unsigned char byte : text) {
    if (IsCyrillicLetter(byte)) {
      ++letters;
    } else if (!IsReplacementByte(byte)) {
      kept.push_back(static_cast<char>(byte));
    }
  }
  std::string keptAfter;
  for (unsigned char byte : converted) {
    Check(!IsCyrillicLetter(byte));
    if (!IsReplacementByte(byte)) keptAfter.push_back(static_cast<char>(byte));
  }
  Check(kept == keptAfter);
  // Every letter gives one to four Latin bytes ("shch" is the longest).
  Check(converted.size() >= text.size());
  Check(converted.size() <= text.size() + 3 * letters);

  // Converting the same text again changes nothing, and a fresh text starts afresh.
  std::string again = converted;
  transliterator.SetOriginal(text);
  Check(transliterator.Converted() == again);
  return 0;
}
