// Feeds arbitrary page bytes with an arbitrary Content-Type header through the reading of the
// page text: the charset detection, the decoding and the line ends. Checks the round trips of
// Windows-1251 and UTF-8 for text either side can represent, that the charset found is one the
// decoding used, and that the page text has every line ended by CR LF.

#include <cstdint>
#include <string>

#include "browser/page_text.h"
#include "fuzz/fuzz_support.h"
#include "support/base/text_utils.h"
#include "support/text_codec.h"

using quorvel::fuzzing::Check;
using quorvel::fuzzing::WithoutLineEnds;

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
  std::string back = Utf8ToCp1251Lossy(utf8);
  Check(back.size() == body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    Check(back[i] == (body[i] == '\x98' ? '?' : body[i]));
  }
  Check(IsAscii(utf8) || IsUtf8WithNonAscii(utf8));
  // UTF-8 text whose characters Windows-1251 has comes back from Windows-1251; any other text
  // is refused whole by the exact conversion.
  std::optional<std::string> narrowed = Utf8ToCp1251(body);
  if (narrowed) Check(Cp1251ToUtf8(*narrowed) == body);
  // A user's text is UTF-8 afterwards, whatever it was, and UTF-8 stays as it was.
  std::string user = UserTextToUtf8(body);
  Check(IsAscii(user) || IsUtf8WithNonAscii(user));
  if (IsAscii(body) || IsUtf8WithNonAscii(body)) Check(user == body);
  // Lengths and cuts as a script counts them: a cut is a whole-character prefix.
  size_t units = Utf16Length(user);
  size_t cut = Utf8PrefixOfUtf16Units(user, units / 2);
  Check(cut <= user.size() && Utf16Length(user.substr(0, cut)) <= units / 2);
  Check(IsAscii(user.substr(0, cut)) || IsUtf8WithNonAscii(user.substr(0, cut)));

  PageCharset charset = FindPageCharset(body, contentType);
  Check(charset.name == AsciiLower(charset.name) && !charset.name.empty());
  if (charset.source == PageCharsetSource::kGuess) {
    Check(charset.name == (IsUtf8WithNonAscii(body) ? "utf-8" : "windows-1251"));
  }
  PageCharset used;
  std::string pageText = PageTextFromBytes(body, contentType, &used);
  Check(used.name == charset.name || used.source == PageCharsetSource::kGuess);
  std::string markup =
      *CharsetToUtf8(charset.source == PageCharsetSource::kByteOrderMark
                         ? std::string_view(body).substr(charset.name == "utf-8" ? 3 : 2)
                         : std::string_view(body),
                     used.name);
  // A Windows-1251 page reads as its characters (the undefined byte may become "?"); a valid
  // UTF-8 page loses nothing.
  if (used.name == "windows-1251" && charset.source != PageCharsetSource::kByteOrderMark) {
    Check(markup == utf8);
  }
  if (used.name == "utf-8" && charset.source != PageCharsetSource::kByteOrderMark &&
      (IsAscii(body) || IsUtf8WithNonAscii(body))) {
    Check(markup == body);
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
