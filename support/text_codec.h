#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Inside the program every text is UTF-8. These functions are the only place where texts
// change their encoding: at the program's own Windows-1251 files (the run log, the stored
// settings), at files and arguments that may be Windows-1251 (scenario and message files, the
// command line), at page bytes in their charset, and at a request body in the charset its
// headers declare.

// Characters that Windows-1251 lacks become "?"; invalid UTF-8 bytes become "?" as well. Only
// for texts whose readers expect Windows-1251 and that may lose a character: the run log.
std::string Utf8ToCp1251Lossy(std::string_view utf8);
// The same text in Windows-1251, or nullopt when it holds a character that Windows-1251 lacks
// (or bytes that are not UTF-8): for texts that must come back as they went in.
std::optional<std::string> Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view cp1251);

// True when every byte is below 0x80: the same text in UTF-8 and in Windows-1251.
bool IsAscii(std::string_view text);

// True when the bytes are valid UTF-8 and contain at least one non-ASCII character.
bool IsUtf8WithNonAscii(std::string_view bytes);

// Text that a user wrote (an argument, a message file, a scenario file): read as UTF-8 when it
// is valid UTF-8 with a non-ASCII character, otherwise as Windows-1251.
std::string UserTextToUtf8(std::string_view bytes);

// Decodes text in a named charset, given by one of the labels that pages and headers use
// ("windows-1251", "cp1251", "koi8-r", "utf-8", "utf-16le", "iso-8859-5", "ibm866",
// "iso-8859-1", ...; case and surrounding blanks do not matter), into UTF-8. Bytes that are not
// text in that charset become "?". As browsers do, the Latin-1 and ASCII labels mean
// windows-1252. nullopt when the charset is unknown.
std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset);

// Why a text could not be encoded in a charset.
enum class EncodeFailure { kUnknownCharset, kCharacterMissing };
struct EncodedText {
  std::string bytes;                    // the text in the charset, when it could be encoded
  std::optional<EncodeFailure> failure;  // otherwise why not
  std::string missingCharacter;          // UTF-8, for kCharacterMissing: the first one lacking
};
// Encodes a UTF-8 text in any charset that iconv knows (its names and the labels above): every
// character or none; a character the charset lacks is a failure, never a "?".
EncodedText EncodeInCharset(std::string_view utf8, std::string_view charset);

// The length of a UTF-8 text as a script sees it: UTF-16 code units, so a character beyond
// the Basic Multilingual Plane counts two.
size_t Utf16Length(std::string_view utf8);
// The byte length of the longest start of a UTF-8 text that has at most `units` UTF-16 code
// units and ends between two characters (never inside a character or a surrogate pair).
size_t Utf8PrefixOfUtf16Units(std::string_view utf8, size_t units);

// Reads one character of valid UTF-8 text at `at`: its code point and its byte length. Bytes
// that are not UTF-8 read as one character each, with the code point of the byte.
struct Utf8Character {
  char32_t codePoint;
  size_t length;
};
Utf8Character ReadUtf8Character(std::string_view utf8, size_t at);

inline QString QStringFromUtf8(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace quorvel
