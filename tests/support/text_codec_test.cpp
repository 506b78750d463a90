/*
 * Tests the text conversions: telling UTF-8 user text from Windows-1251, round trips through
 * Windows-1251, decoding named charsets, all-or-nothing encoding for sending, UTF-16 length
 * counting and QString conversion. Most tests are tables of inputs and expected outputs checked in
 * a loop, with the input or charset streamed into the failure message so that a failing row names
 * itself.
 */
#include "support/text_codec.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A mixed string such as the third row is valid UTF-8 and passes through unchanged; a byte run
// that fails UTF-8 validation is read as Windows-1251, one character per byte.
TEST(TextCodecTest, UserTextIsReadAsUtf8WhenItIsUtf8AndAsWindows1251Otherwise) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"Привет", "Привет"},
      // Text outside Windows-1251 stays whole.
      {"Grüße 😀 中文 café", "Grüße 😀 中文 café"},
      // Windows-1251 bytes are never valid UTF-8: read as Windows-1251.
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"\xB8\xA8\xB9", "ёЁ№"},
      // Overlong forms and surrogates are not UTF-8.
      {"\xC0\xAF", "АЇ"},
      {"\xED\xA0\x80", "н\u00A0Ђ"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Streaming the input after the check names the row that failed.
    EXPECT_EQ(UserTextToUtf8(c.input), c.expected) << c.input;
  }
}

TEST(TextCodecTest, EveryWindows1251ByteSurvivesTheRoundTripExceptTheUndefinedOne) {
  // Byte 0 is left out by starting at 1; each remaining single byte is decoded to UTF-8 and must
  // come back as itself through both the strict and the lossy encoder.
  for (int b = 1; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    std::string utf8 = Cp1251ToUtf8(byte);
    // 0x98 decodes to a plain "?", and "?" encodes back to the question mark byte, not 0x98, so
    // this byte alone cannot round-trip.
    if (b == 0x98) {
      EXPECT_EQ(utf8, "?");
    } else {
      // Wrapping the byte in std::optional lets EXPECT_EQ compare like types; streaming b prints
      // the failing byte as a number.
      EXPECT_EQ(Utf8ToCp1251(utf8), std::optional<std::string>(byte)) << b;
      EXPECT_EQ(Utf8ToCp1251Lossy(utf8), byte) << b;
    }
  }
}

// The lossy encoder puts one "?" per character Windows-1251 lacks, so the emoji and each CJK
// character become one "?" each, while the strict encoder returns nullopt for the whole text.
TEST(TextCodecTest, WhatWindows1251LacksIsAQuestionMarkInTheLogAndRefusedElsewhere) {
  EXPECT_EQ(Utf8ToCp1251Lossy("Grüße 😀 中文 café"), "Gr??e ? ?? caf?");
  EXPECT_EQ(Utf8ToCp1251("Grüße"), std::nullopt);
  EXPECT_EQ(Utf8ToCp1251("😀"), std::nullopt);
  // Broken UTF-8 never swallows the valid text around it.
  EXPECT_EQ(Utf8ToCp1251Lossy("a\xD0"
                              "b"),
            "a?b");
  // Two invalid lead bytes give two question marks, and the Cyrillic letter after them still
  // encodes to its one byte.
  EXPECT_EQ(Utf8ToCp1251Lossy("\xFF\xFE"
                              "Я"),
            "??\xDF");
  // A sequence cut off at the end becomes "?" in the lossy form and makes the strict form fail.
  EXPECT_EQ(Utf8ToCp1251Lossy("Я\xD0"), "\xDF?");
  EXPECT_EQ(Utf8ToCp1251("Я\xD0"), std::nullopt);
}

// Charset labels are matched after trimming blanks and ignoring case, as the " CP1251 " row shows,
// and an unknown label gives nullopt rather than a guess.
TEST(TextCodecTest, NamedCharsetsDecodeIntoUtf8) {
  const std::string privet = "Привет";
  struct Case {
    // The utf-16le row builds its bytes with an explicit length of 12 because its zero bytes would
    // otherwise end the literal.
    std::string charset, bytes, text;
  } cases[] = {
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", privet},
      {" CP1251 ", "\xCF\xF0\xE8\xE2\xE5\xF2", privet},
      {"utf-8", privet, privet},
      {"utf-8", "caf\xC3\xA9 \xF0\x9F\x98\x80", "café 😀"},
      // Bytes that are not UTF-8 in a UTF-8 page become "?".
      {"utf-8", "a\xFF"
                "b",
       "a?b"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", privet},
      {"iso-8859-5", "\xBF\xE0\xD8\xD2\xD5\xE2", privet},
      {"ibm866", "\x8F\xE0\xA8\xA2\xA5\xE2", privet},
      {"utf-16le", std::string("\x1F\x04\x40\x04\x38\x04\x32\x04\x35\x04\x42\x04", 12), privet},
      // Latin-1 labels mean windows-1252, as in browsers.
      {"iso-8859-1", "caf\xE9 \x80", "café €"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetToUtf8(c.bytes, c.charset), std::optional<std::string>(c.text)) << c.charset;
  }
  EXPECT_EQ(CharsetToUtf8("x", "no-such-charset"), std::nullopt);
}

// EncodeInCharset either encodes every character with no failure, or reports why not with empty
// bytes; on kCharacterMissing, missingCharacter holds the first character the charset lacks, so
// "Grüße" reports "ü" before "ß".
TEST(TextCodecTest, EncodingForSendingTakesEveryCharacterOrNone) {
  struct Case {
    std::string text, charset;
    std::optional<EncodeFailure> failure;
    // missing stays empty unless the failure is kCharacterMissing.
    std::string bytes, missing;
  } cases[] = {
      {"Привет", "windows-1251", std::nullopt, "\xCF\xF0\xE8\xE2\xE5\xF2", ""},
      {"Привет", "UTF-8", std::nullopt, "Привет", ""},
      {"Привет", "koi8-r", std::nullopt, "\xF0\xD2\xC9\xD7\xC5\xD4", ""},
      {"café", "ISO-8859-15", std::nullopt, "caf\xE9", ""},
      {"Grüße 😀", "utf-8", std::nullopt, "Grüße 😀", ""},
      // A name iconv knows but pages do not use.
      {"ab", "UTF-16BE", std::nullopt, std::string("\0a\0b", 4), ""},
      {"Grüße", "windows-1251", EncodeFailure::kCharacterMissing, "", "ü"},
      {"ok 😀", "koi8-r", EncodeFailure::kCharacterMissing, "", "😀"},
      {"x", "no-such-charset", EncodeFailure::kUnknownCharset, "", ""},
      {"x", "", EncodeFailure::kUnknownCharset, "", ""},
  };
  for (const Case& c : cases) {
    EncodedText encoded = EncodeInCharset(c.text, c.charset);
    EXPECT_EQ(encoded.failure, c.failure) << c.text << " in " << c.charset;
    EXPECT_EQ(encoded.bytes, c.bytes) << c.text << " in " << c.charset;
    EXPECT_EQ(encoded.missingCharacter, c.missing) << c.text << " in " << c.charset;
  }
}

// Utf16Length counts UTF-16 code units, so a character beyond the Basic Multilingual Plane counts
// two; Utf8PrefixOfUtf16Units returns how many UTF-8 bytes cover at most that many units without
// splitting a character.
TEST(TextCodecTest, LengthsCountUtf16UnitsAndCutsKeepCharactersWhole) {
  EXPECT_EQ(Utf16Length(""), 0u);
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("Привет"), 6u);
  EXPECT_EQ(Utf16Length("中文"), 2u);
  EXPECT_EQ(Utf16Length("a😀b"), 4u);  // a surrogate pair counts two, as in a script

  const std::string text = "a😀b";  // bytes: 1 + 4 + 1
  EXPECT_EQ(Utf8PrefixOfUtf16Units(text, 0), 0u);
  EXPECT_EQ(Utf8PrefixOfUtf16Units(text, 1), 1u);
  EXPECT_EQ(Utf8PrefixOfUtf16Units(text, 2), 1u);  // never half of the pair
  // Three units reach past the pair: 1 byte for "a" plus 4 for the emoji gives 5.
  EXPECT_EQ(Utf8PrefixOfUtf16Units(text, 3), 5u);
  // A count past the end is clamped to the whole string's 6 bytes.
  EXPECT_EQ(Utf8PrefixOfUtf16Units(text, 99), 6u);
  // Each Cyrillic letter is one unit but two UTF-8 bytes, so two units give 4 bytes.
  EXPECT_EQ(Utf8PrefixOfUtf16Units("Привет", 2), 4u);
}

TEST(TextCodecTest, QStringConversionKeepsEveryCharacter) {
  const std::string text = "Сообщение 😀 中文";
  QString wide = QStringFromUtf8(text);
  EXPECT_EQ(wide, QString::fromUtf8("Сообщение 😀 中文"));
  // 15 units: 9 letters, 2 spaces, 2 for the emoji and 2 CJK characters.
  EXPECT_EQ(wide.size(), 15);  // the emoji is two UTF-16 units
  // Converting back must give the original UTF-8 bytes unchanged.
  EXPECT_EQ(wide.toStdString(), text);
}

}  // namespace
}  // namespace quorvel
