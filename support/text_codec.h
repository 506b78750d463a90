#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Inside the program every text is a Windows-1251 byte string. These functions are the only
// place where texts change their encoding: at the command line, user files, the script
// engine, the browser, the pattern matcher and the screen.

// Characters that Windows-1251 lacks become "?". Invalid UTF-8 bytes become "?" as well.
std::string Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view cp1251);

// True when every byte is below 0x80: the same text in UTF-8 and in Windows-1251.
bool IsAscii(std::string_view text);

// True when the bytes are valid UTF-8 and contain at least one non-ASCII character.
bool IsUtf8WithNonAscii(std::string_view bytes);

// Text that a user wrote (an argument, a message file, a scenario file): read as UTF-8 when it
// is valid UTF-8 with a non-ASCII character, otherwise taken as Windows-1251 already.
std::string UserTextToCp1251(std::string_view bytes);

QString QStringFromCp1251(std::string_view cp1251);
std::string QStringToCp1251(const QString& text);

// Decodes text in a named charset, given by one of the labels that pages and headers use
// ("windows-1251", "cp1251", "koi8-r", "utf-8", "utf-16le", "iso-8859-5", "ibm866",
// "iso-8859-1", ...; case and surrounding blanks do not matter), into Windows-1251. Characters
// that Windows-1251 lacks and bytes that are not text in that charset become "?". As browsers
// do, the Latin-1 and ASCII labels mean windows-1252. nullopt when the charset is unknown.
std::optional<std::string> CharsetToCp1251(std::string_view bytes, std::string_view charset);

// The program's own texts are written as UTF-8 in the source; this gives one as the
// Windows-1251 text that the program works with.
inline std::string Cp1251(std::string_view utf8) { return Utf8ToCp1251(utf8); }

// The name under which the file system knows a Windows-1251 path (file names here are UTF-8).
inline std::string FileNameFromCp1251(std::string_view cp1251) { return Cp1251ToUtf8(cp1251); }

}  // namespace quorvel
