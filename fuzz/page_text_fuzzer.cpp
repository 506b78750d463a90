// Feeds arbitrary page bytes with an arbitrary Content-Type header through the reading of the
// page text: the charset detection, the decoding and the line ends. Checks the round trips of
// Windows-1251 and UTF-8 for text either side can represent, that the charset found is one the
// decoding used, and that the page text has every line ended by CR LF.

#include <cstdint>
#include <string>

#include "browser/page_text.h"
#include "fuzz/fuzz_support.h"
#include "support/text_codec.h"
#include "support/text_utils.h"

using quorvel::fuzzing::Check;
using quorvel::fuzzing::WithoutLineEnds;

namespace {

size_t Count(std::string_view text, char wanted) {
  size_t n = 0;
  for (char c : text) n += c == wanted;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  fuzzing::InputReader input(data, size);
  uint8_t flags = input.Byte();
  std::string contentType = input.Text();
  std::string body = input.Rest();
  if (flags & 1) {
    contentType = (flags & 2) ? "text/html; Charset=\"UTF-8\"" : "text/html;charset=windows-1251";
  }

  // Every Windows-1251 byte but the one it leaves undefined comes back from UTF-8.
  std::string utf8 = Cp1251ToUtf8(body);
  std::string back = Utf8ToCp1251(utf8);
  Check(back.size() == body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    Check(back[i] == (body[i] == '\x98' ? '?' : body[i]));
  }
  Check(IsAscii(utf8) || IsUtf8WithNonAscii(utf8));
  // UTF-8 text whose characters Windows-1251 has comes back from Windows-1251.
  std::string narrowed = Utf8ToCp1251(body);
  Check(narrowed.size() <= body.size());
  if ((IsAscii(body) || IsUtf8WithNonAscii(body)) && Count(narrowed, '?') == Count(body, '?')) {
    Check(Cp1251ToUtf8(narrowed) == body);
  }
  Check(UserTextToCp1251(body) == (IsUtf8WithNonAscii(body) ? narrowed : body));

  PageCharset charset = FindPageCharset(body, contentType);
  Check(charset.name == AsciiLower(charset.name) && !charset.name.empty());
  if (charset.source == PageCharsetSource::kGuess) {
    Check(charset.name == (IsUtf8WithNonAscii(body) ? "utf-8" : "windows-1251"));
  }
  PageCharset used;
  std::string pageText = PageTextFromBytes(body, contentType, &used);
  Check(used.name == charset.name || used.source == PageCharsetSource::kGuess);
  std::string markup =
      *CharsetToCp1251(charset.source == PageCharsetSource::kByteOrderMark
                           ? std::string_view(body).substr(charset.name == "utf-8" ? 3 : 2)
                           : std::string_view(body),
                       used.name);
  // A Windows-1251 page keeps its bytes (the undefined one may become "?"); a UTF-8 page that
  // Windows-1251 can show loses nothing.
  if (used.name == "windows-1251" && charset.source != PageCharsetSource::kByteOrderMark) {
    Check(markup == body || markup == back);
  }
  if (used.name == "utf-8" && charset.source != PageCharsetSource::kByteOrderMark &&
      (IsAscii(body) || IsUtf8WithNonAscii(body))) {
    Check(markup == narrowed);
  }

  Check(pageText == NormaliseLineEnds(markup));
  Check(WithoutLineEnds(pageText) == WithoutLineEnds(markup));
  Check(NormaliseLineEnds(pageText) == pageText);
  Check(pageText.empty() || pageText.compare(pageText.size() - 2, 2, "\r\n") == 0);
  for (size_t i = 0; i < pageText.size(); ++i) {
    if (pageText[i] == '\r') Check(i + 1 < pageText.size() && pageText[i + 1] == '\n');
    if (pageText[i] == '\n') Check(i > 0 && pageText[i - 1] == '\r');
  }
  Check(SplitLines(pageText) == SplitLines(markup));
  return 0;
}
