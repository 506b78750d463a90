#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_environment.h"
#include "support/base/error_or.h"

namespace quorvel {

// Splits a text into lines at CR LF, CR or LF and ends every line with CR LF.
std::string NormaliseLineEnds(const std::string& text);

// Where the charset of a page's bytes was found.
enum class PageCharsetSource {
  kByteOrderMark,  // a UTF-8 or UTF-16 byte-order mark
  kHeader,         // the charset parameter of the Content-Type header
  kMeta,           // a <meta charset> or <meta http-equiv="Content-Type"> near the start
  kGuess,          // none was declared: UTF-8 when the bytes are UTF-8, Windows-1251 otherwise
};

struct PageCharset {
  std::string name;  // lower case, e.g. "windows-1251", "utf-8", "koi8-r"
  PageCharsetSource source = PageCharsetSource::kGuess;
};

// The charset a browser reads a page's bytes in: a byte-order mark first, then the charset of
// the Content-Type header (empty when there is none, as for a saved file), then a <meta>
// declaration in the first 1024 bytes. An undeclared page is guessed the way a person's own
// files are read here: UTF-8 when it is valid UTF-8, Windows-1251 otherwise.
PageCharset FindPageCharset(std::string_view bytes, std::string_view contentType);

// The value of "charset=" in a Content-Type value or a meta's content, in lower case and
// without quotes; empty when there is none.
std::string CharsetParameter(std::string_view value);

// The page text of a page's bytes, as TakePageText gives it for that page: decoded from the
// page's charset into UTF-8 (a byte-order mark is dropped; a charset this program does
// not know is guessed as for an undeclared page), every line ended by CR LF. `found`, when
// given, receives the charset used.
std::string PageTextFromBytes(std::string_view bytes, std::string_view contentType,
                              PageCharset* found = nullptr);

// Takes the current browser's page markup (as the server sent it, or else the serialised
// document) as the page text, every line ended by CR LF, or the reason it cannot be read, for
// the caller to show.
ErrorOr<std::string> TakePageText(BrowserEnvironment& env);

}  // namespace quorvel
