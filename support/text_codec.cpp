#include "support/text_codec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "support/base/text_utils.h"

namespace quorvel {
namespace {

// Runs an open converter over the whole input into out, the shift back to the initial state
// included. At a sequence it cannot convert (a character the target lacks, or bytes that are
// no text in the source) it asks skipBad, given the sequence's offset in the input, how many
// bytes to skip; 0 stops the conversion there. True when the whole input was converted or
// skipped through.
template <typename SkipBad>
bool RunConverter(iconv_t cd, std::string_view input, std::string& out, SkipBad skipBad) {
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    size_t skip = std::min(skipBad(static_cast<size_t>(in - input.data())), inLeft);
    if (skip == 0) return false;
    in += skip;
    inLeft -= skip;
  }
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, outPtr - buffer);
  return true;
}

// Converts with iconv; each input sequence that cannot be converted becomes one "?". A bad
// sequence of UTF-8 input is one whole character when it is a well-formed one the target
// lacks, and one byte when it is malformed, so that nothing valid is swallowed.
std::string Convert(const char* to, const char* from, std::string_view input,
                    size_t bytesPerBadSequence) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open tells a failure by the descriptor (iconv_t)-1.
  if (reinterpret_cast<intptr_t>(cd) == -1) {
    throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
  }
  std::string out;
  out.reserve(input.size() * 2);
  RunConverter(cd, input, out, [&](size_t at) {
    out.push_back('?');
    return bytesPerBadSequence != 0 ? bytesPerBadSequence : ReadUtf8Character(input, at).length;
  });
  iconv_close(cd);
  return out;
}

// The iconv name of a charset label and how many bytes one undecodable sequence takes.
struct CharsetName {
  const char* iconvName;
  size_t bytesPerBadSequence;
};

std::optional<CharsetName> FindCharset(std::string_view label) {
  std::string name;
  for (char c : label) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (static_cast<unsigned char>(c) > ' ') name += c;
  }
  struct Entry {
    const char* label;
    CharsetName charset;
  };
  // The labels browsers accept for the charsets Russian pages use, and the common others.
  static const Entry kLabels[] = {
      {"utf-8", {"UTF-8", 0}},
      {"utf8", {"UTF-8", 0}},
      {"unicode-1-1-utf-8", {"UTF-8", 0}},
      {"windows-1251", {"CP1251", 1}},
      {"cp1251", {"CP1251", 1}},
      {"x-cp1251", {"CP1251", 1}},
      {"koi8-r", {"KOI8-R", 1}},
      {"koi8", {"KOI8-R", 1}},
      {"koi", {"KOI8-R", 1}},
      {"cskoi8r", {"KOI8-R", 1}},
      {"koi8-u", {"KOI8-U", 1}},
      {"koi8-ru", {"KOI8-U", 1}},
      {"iso-8859-5", {"ISO-8859-5", 1}},
      {"iso8859-5", {"ISO-8859-5", 1}},
      {"iso_8859-5", {"ISO-8859-5", 1}},
      {"cyrillic", {"ISO-8859-5", 1}},
      {"csisolatincyrillic", {"ISO-8859-5", 1}},
      {"ibm866", {"CP866", 1}},
      {"cp866", {"CP866", 1}},
      {"866", {"CP866", 1}},
      {"csibm866", {"CP866", 1}},
      {"x-mac-cyrillic", {"MAC-CYRILLIC", 1}},
      {"x-mac-ukrainian", {"MAC-CYRILLIC", 1}},
      {"windows-1252", {"CP1252", 1}},
      {"cp1252", {"CP1252", 1}},
      {"iso-8859-1", {"CP1252", 1}},
      {"iso8859-1", {"CP1252", 1}},
      {"latin1", {"CP1252", 1}},
      {"l1", {"CP1252", 1}},
      {"us-ascii", {"CP1252", 1}},
      {"ascii", {"CP1252", 1}},
      {"utf-16le", {"UTF-16LE", 2}},
      {"utf-16", {"UTF-16LE", 2}},
      {"utf-16be", {"UTF-16BE", 2}},
  };
  for (const Entry& entry : kLabels) {
    if (name == entry.label) return entry.charset;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset) {
  std::optional<CharsetName> name = FindCharset(charset);
  if (!name) return std::nullopt;
  if (std::string_view(name->iconvName) == "UTF-8") {
    // Valid UTF-8 stays as it is; bytes that are not UTF-8 become "?".
    if (IsAscii(bytes) || IsUtf8WithNonAscii(bytes)) return std::string(bytes);
    return Convert("UTF-8", "UTF-8", bytes, 0);
  }
  if (std::string_view(name->iconvName) == "CP1251") return Cp1251ToUtf8(bytes);
  try {
    return Convert("UTF-8", name->iconvName, bytes, name->bytesPerBadSequence);
  } catch (const std::runtime_error&) {
    // This C library lacks the charset.
    return std::nullopt;
  }
}

bool IsAscii(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return c < 0x80; });
}

// ASCII is the same bytes in both encodings; most texts of a page walk are ASCII, and opening a
// converter for each of thousands of short texts would cost more than the walk itself.
std::string Utf8ToCp1251Lossy(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return Convert("CP1251", "UTF-8", utf8, 0);
}

std::optional<std::string> Utf8ToCp1251(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  EncodedText encoded = EncodeInCharset(utf8, "CP1251");
  if (encoded.failure) return std::nullopt;
  return encoded.bytes;
}

std::string Cp1251ToUtf8(std::string_view cp1251) {
  if (IsAscii(cp1251)) return std::string(cp1251);
  // Byte 0x98 is the one byte that Windows-1251 leaves undefined.
  return Convert("UTF-8", "CP1251", cp1251, 1);
}

Utf8Character ReadUtf8Character(std::string_view utf8, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(utf8[i]); };
  unsigned char lead = byte(at);
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 1) return {lead, 1};
  if (length == 0 || at + length > utf8.size()) return {lead, 1};
  char32_t codePoint = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return {lead, 1};
    codePoint = (codePoint << 6) | (byte(at + k) & 0x3F);
  }
  return {codePoint, length};
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t at = 0; at < utf8.size();) {
    Utf8Character c = ReadUtf8Character(utf8, at);
    units += c.codePoint >= 0x10000 ? 2 : 1;
    at += c.length;
  }
  return units;
}

size_t Utf8PrefixOfUtf16Units(std::string_view utf8, size_t units) {
  size_t at = 0;
  size_t used = 0;
  while (at < utf8.size()) {
    Utf8Character c = ReadUtf8Character(utf8, at);
    size_t cost = c.codePoint >= 0x10000 ? 2 : 1;
    if (used + cost > units) break;
    used += cost;
    at += c.length;
  }
  return at;
}

EncodedText EncodeInCharset(std::string_view utf8, std::string_view charset) {
  EncodedText result;
  std::optional<CharsetName> known = FindCharset(charset);
  // iconv knows more names than the labels of pages; a name it knows is taken as it is.
  std::string name = known ? known->iconvName : std::string(Trim(charset));
  if (name.empty()) {
    result.failure = EncodeFailure::kUnknownCharset;
    return result;
  }
  iconv_t cd = iconv_open(name.c_str(), "UTF-8");
  // iconv_open tells a failure by the descriptor (iconv_t)-1.
  if (reinterpret_cast<intptr_t>(cd) == -1) {
    result.failure = EncodeFailure::kUnknownCharset;
    return result;
  }
  RunConverter(cd, utf8, result.bytes, [&](size_t at) {
    result.failure = EncodeFailure::kCharacterMissing;
    result.missingCharacter = std::string(utf8.substr(at, ReadUtf8Character(utf8, at).length));
    return size_t{0};
  });
  if (result.failure) result.bytes.clear();
  iconv_close(cd);
  return result;
}

bool IsUtf8WithNonAscii(std::string_view bytes) {
  bool nonAscii = false;
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    nonAscii = true;
    size_t len;
    unsigned int cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > bytes.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return nonAscii;
}

std::string UserTextToUtf8(std::string_view bytes) {
  if (IsUtf8WithNonAscii(bytes)) return std::string(bytes);
  return Cp1251ToUtf8(bytes);
}

}  // namespace quorvel
