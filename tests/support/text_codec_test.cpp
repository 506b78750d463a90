#include "support/text_codec.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(TextCodecTest, UserTextIsReadAsUtf8OnlyWhenItIsUtf8WithNonAscii) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {"ёЁ№", "\xB8\xA8\xB9"},
      // Windows-1251 bytes are never valid UTF-8: taken as they are.
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      // Valid UTF-8 that Windows-1251 cannot hold becomes "?".
      {"a€b中c",
       "a\x88"
       "b?c"},
      {"😀", "?"},
      // Overlong forms and surrogates are not UTF-8.
      {"\xC0\xAF", "\xC0\xAF"},
      {"\xED\xA0\x80", "\xED\xA0\x80"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UserTextToCp1251(c.input), c.expected) << c.input;
  }
}

TEST(TextCodecTest, EveryWindows1251ByteSurvivesTheRoundTripExceptTheUndefinedOne) {
  for (int b = 1; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    std::string back = Utf8ToCp1251(Cp1251ToUtf8(byte));
    if (b == 0x98) {
      EXPECT_EQ(back, "?");
    } else {
      EXPECT_EQ(back, byte) << b;
    }
  }
}

TEST(TextCodecTest, BrokenUtf8BecomesQuestionMarksWithoutSwallowingValidText) {
  EXPECT_EQ(Utf8ToCp1251("a\xD0"
                         "b"),
            "a?b");
  EXPECT_EQ(Utf8ToCp1251("\xFF\xFE"
                         "Я"),
            "??\xDF");
  EXPECT_EQ(Utf8ToCp1251("Я\xD0"), "\xDF?");
}

TEST(TextCodecTest, NamedCharsetsDecodeIntoWindows1251) {
  const std::string privet = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет"
  struct Case {
    std::string charset, bytes, text;
  } cases[] = {
      {"windows-1251", privet, privet},
      {" CP1251 ", privet, privet},
      {"utf-8", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", privet},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", privet},
      {"iso-8859-5", "\xBF\xE0\xD8\xD2\xD5\xE2", privet},
      {"ibm866", "\x8F\xE0\xA8\xA2\xA5\xE2", privet},
      {"utf-16le", std::string("\x1F\x04\x40\x04\x38\x04\x32\x04\x35\x04\x42\x04", 12), privet},
      // Latin-1 labels mean windows-1252, as in browsers; its letters are not in Windows-1251.
      {"iso-8859-1", "caf\xE9 \x80", "caf? \x88"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetToCp1251(c.bytes, c.charset), std::optional<std::string>(c.text)) << c.charset;
  }
  EXPECT_EQ(CharsetToCp1251("x", "no-such-charset"), std::nullopt);
}

TEST(TextCodecTest, QStringConversionKeepsCyrillic) {
  std::string text = Cp1251("Сообщение успешно отправлено!");
  QString wide = QStringFromCp1251(text);
  EXPECT_EQ(wide, QString::fromUtf8("Сообщение успешно отправлено!"));
  EXPECT_EQ(QStringToCp1251(wide), text);
}

}  // namespace
}  // namespace quorvel
