/*
 * Decides which charset a page's bytes are in and turns them into UTF-8 text with CR LF line ends.
 * FindPageCharset tries a byte-order mark, then the charset parameter of the Content-Type value,
 * then a <meta> found by MetaCharset through TagAttributes, and falls back to a guess.
 * PageTextFromBytes decodes with that choice and guesses again when decoding fails. TakePageText
 * reads the markup from the current browser instead, and both paths end in NormaliseLineEnds.
 */
#include "browser/page_text.h"

#include "browser/navigation.h"
#include "support/base/text_utils.h"
#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel {
namespace {

bool StartsWithIgnoringCase(std::string_view text, size_t at, std::string_view prefix) {
  // The `at <= size` test comes first so the subtraction cannot wrap; text "<me" with prefix
  // "<meta" fails on length before any comparison.
  return at <= text.size() && text.size() - at >= prefix.size() &&
         EqualsIgnoringAsciiCase(text.substr(at, prefix.size()), prefix);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::string CharsetParameter(std::string_view value) {
  std::string lower = AsciiLower(value);
  size_t at = lower.find("charset");
  while (at != std::string::npos) {
    // 7 is the length of "charset"; a "charset" not followed by "=" (as in "charsetx") sends the
    // search on to the next occurrence.
    size_t i = at + 7;
    while (i < lower.size() && IsSpace(lower[i])) ++i;
    if (i < lower.size() && lower[i] == '=') {
      ++i;
      while (i < lower.size() && IsSpace(lower[i])) ++i;
      // A quoted value ends only at its matching quote or ';', an unquoted one also at a space:
      // `text/html; charset="UTF-8"` gives "utf-8", `charset=koi8-r; x` gives "koi8-r".
      char quote = i < lower.size() && (lower[i] == '"' || lower[i] == '\'') ? lower[i] : '\0';
      if (quote) ++i;
      size_t end = i;
      while (end < lower.size() && lower[end] != quote && lower[end] != ';' &&
             (quote || !IsSpace(lower[end]))) {
        ++end;
      }
      // The first "charset=" wins; later ones are never looked at.
      return lower.substr(i, end - i);
    }
    at = lower.find("charset", at + 7);
  }
  return {};
}

namespace {

// The attributes of one tag from just after its name; `at` ends after the closing ">".
std::vector<std::pair<std::string, std::string>> TagAttributes(std::string_view text, size_t& at) {
  std::vector<std::pair<std::string, std::string>> attributes;
  while (at < text.size()) {
    while (at < text.size() && (IsSpace(text[at]) || text[at] == '/')) ++at;
    if (at >= text.size()) break;
    if (text[at] == '>') {
      ++at;
      break;
    }
    size_t nameStart = at;
    while (at < text.size() && !IsSpace(text[at]) && text[at] != '=' && text[at] != '>' &&
           text[at] != '/') {
      ++at;
    }
    std::string name = AsciiLower(text.substr(nameStart, at - nameStart));
    while (at < text.size() && IsSpace(text[at])) ++at;
    std::string value;
    // An attribute without "=" is kept with an empty value.
    if (at < text.size() && text[at] == '=') {
      ++at;
      while (at < text.size() && IsSpace(text[at])) ++at;
      if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
        char quote = text[at++];
        size_t end = text.find(quote, at);
        // An unclosed quote takes the value to the end of the text; `at` then lands past the end,
        // which ends both this loop and the caller's scan.
        if (end == std::string_view::npos) end = text.size();
        value = text.substr(at, end - at);
        at = end + 1;
      } else {
        size_t valueStart = at;
        while (at < text.size() && !IsSpace(text[at]) && text[at] != '>') ++at;
        value = text.substr(valueStart, at - valueStart);
      }
    }
    attributes.emplace_back(std::move(name), std::move(value));
  }
  return attributes;
}

// The charset a <meta> in the first 1024 bytes declares, as a browser's prescan finds it.
std::string MetaCharset(std::string_view bytes) {
  std::string_view head = bytes.substr(0, 1024);
  size_t at = 0;
  while (at < head.size()) {
    if (head[at] != '<') {
      ++at;
      continue;
    }
    if (StartsWithIgnoringCase(head, at, "<!--")) {
      // A comment is skipped whole, so a <meta> inside it is ignored; an unclosed comment ends the
      // search.
      size_t end = head.find("-->", at + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    // The byte after "<meta" must be a space or '/', so "<metadata" is not taken for a meta tag.
    if (StartsWithIgnoringCase(head, at, "<meta") && at + 5 < head.size() &&
        (IsSpace(head[at + 5]) || head[at + 5] == '/')) {
      at += 5;
      std::string charset;
      std::string content;
      bool contentType = false;
      for (const auto& [name, value] : TagAttributes(head, at)) {
        // The first charset attribute wins; an http-equiv Content-Type's content is used only when
        // no charset attribute gave one.
        if (name == "charset" && charset.empty()) charset = AsciiLower(Trim(value));
        if (name == "http-equiv" && EqualsIgnoringAsciiCase(Trim(value), "content-type")) {
          contentType = true;
        }
        if (name == "content" && content.empty()) content = value;
      }
      if (charset.empty() && contentType) charset = CharsetParameter(content);
      if (!charset.empty()) {
        // A page cannot be read as UTF-16 to find this declaration, so it cannot mean it.
        if (charset.rfind("utf-16", 0) == 0) return "utf-8";
        return charset;
      }
      // A meta that declares nothing does not stop the scan; it goes on after that tag's ">".
      continue;
    }
    ++at;
  }
  return {};
}

}  // namespace

PageCharset FindPageCharset(std::string_view bytes, std::string_view contentType) {
  // A byte-order mark outranks the header and any meta. The UTF-16 marks differ, so their order
  // does not matter.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return {"utf-8", PageCharsetSource::kByteOrderMark};
  if (bytes.substr(0, 2) == "\xFF\xFE") return {"utf-16le", PageCharsetSource::kByteOrderMark};
  if (bytes.substr(0, 2) == "\xFE\xFF") return {"utf-16be", PageCharsetSource::kByteOrderMark};
  std::string header = CharsetParameter(contentType);
  if (!header.empty()) return {header, PageCharsetSource::kHeader};
  std::string meta = MetaCharset(bytes);
  if (!meta.empty()) return {meta, PageCharsetSource::kMeta};
  return {IsUtf8WithNonAscii(bytes) ? "utf-8" : "windows-1251", PageCharsetSource::kGuess};
}

std::string PageTextFromBytes(std::string_view bytes, std::string_view contentType,
                              PageCharset* found) {
  PageCharset charset = FindPageCharset(bytes, contentType);
  if (charset.source == PageCharsetSource::kByteOrderMark) {
    // Only a result taken from a byte-order mark strips bytes: three for UTF-8, two for either
    // UTF-16 mark.
    bytes.remove_prefix(charset.name == "utf-8" ? 3 : 2);
  }
  std::optional<std::string> text = CharsetToUtf8(bytes, charset.name);
  if (!text) {
    // Reached when the chosen charset cannot be converted, e.g. a header naming a charset
    // CharsetToUtf8 does not know; `found` then reports kGuess.
    charset = {IsUtf8WithNonAscii(bytes) ? "utf-8" : "windows-1251", PageCharsetSource::kGuess};
    text = CharsetToUtf8(bytes, charset.name);
  }
  if (found) *found = charset;
  return NormaliseLineEnds(*text);
}

std::string NormaliseLineEnds(const std::string& text) {
  std::string out;
  // The extra sixteenth of the size leaves room for the CR bytes added.
  out.reserve(text.size() + text.size() / 16);
  for (const std::string& line : SplitLines(text)) out += line + "\r\n";
  return out;
}

ErrorOr<std::string> TakePageText(BrowserEnvironment& env) {
  try {
    // The markup is read once the page is complete, also when its load outlived the navigation
    // wait: a slow first page is the page, not an empty one.
    WaitForPageComplete(env, 1);
    Browser& browser = env.currentBrowser();
    std::string text;
    // The saved markup is preferred; the document element's inner HTML is read only when there is
    // none and the document is HTML.
    if (browser.HasDocument()) text = browser.SavedMarkup();
    if (text.empty() && browser.HasHtmlDocument()) text = browser.DocumentElementInnerHtml();
    return NormaliseLineEnds(text);
  } catch (const std::exception& error) {
    // An exception from the wait or from the browser becomes a failure carrying its message.
    return ErrorOr<std::string>::Failure(error.what());
  }
}

}  // namespace quorvel
