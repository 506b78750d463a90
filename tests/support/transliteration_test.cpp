#include "support/transliteration.h"

#include <gtest/gtest.h>

#include "support/text_codec.h"

namespace quorvel {
namespace {

struct Case {
  const char* cyrillic;  // UTF-8 in the source, converted to Windows-1251
  const char* latin;
};

std::string Converted(const std::string& utf8) {
  Transliterator rungler;
  rungler.SetOriginalStr(Cp1251(utf8));
  return rungler.ConvertedStr();
}

TEST(TRunglerTest, ConvertsWordsByTheTableAndTheCapitalRunRule) {
  const Case cases[] = {
      {"Щука", "Sjuka"},
      {"ЩУКА", "SjUKA"},
      {"ЖУК", "ZhUK"},
      {"ЖЖ", "ZhZH"},
      {"ЮЛЯ", "YuLYA"},
      {"Юля", "Yulya"},
      {"ЁЖ", "YoZH"},
      {"Ёжик", "Yozhik"},
      {"МЫШЬ", "MYSH'"},
      {"съешь", "s~esh'"},
      {"объём", "ob~yom"},
      {"Привет, МИР!", "Privet, MIR!"},
      {"SMS-сообщение", "SMS-soobsjenie"},
      // A capital run followed by a lower-case letter keeps only initial capitals.
      {"ЩЧа", "SjCha"},
      // A Latin lower-case letter after the run counts as lower case too.
      {"ШЩx", "ShSjx"},
      // A capital after a Latin capital starts a new run: the Latin letter clears the flag.
      {"AШШ", "AShSH"},
      {"абвгдеёжзийклмнопрстуфхцчшщъыьэюя", "abvgdeyozhzijklmnoprstufxcchshsj~y'eyuya"},
      {"12:30 № \r\n\t", "12:30 № \r\n\t"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Converted(c.cyrillic), Cp1251(c.latin)) << c.cyrillic;
  }
}

TEST(TRunglerTest, PassesEveryByteOutsideTheRussianLettersUnchanged) {
  std::string bytes;
  for (int b = 1; b < 0xC0; ++b) {
    if (b != 0xA8 && b != 0xB8) bytes.push_back(static_cast<char>(b));
  }
  Transliterator rungler;
  rungler.SetOriginalStr(bytes);
  EXPECT_EQ(rungler.ConvertedStr(), bytes);
}

TEST(TRunglerTest, SameTextTwiceConvertsOnceAndConvertedStrWritesAreKeptApart) {
  Transliterator rungler;
  rungler.SetOriginalStr("");
  EXPECT_EQ(rungler.ConvertedStr(), "");

  rungler.SetOriginalStr(Cp1251("щи"));
  ASSERT_EQ(rungler.ConvertedStr(), "sji");
  // A new mode does not reconvert the same text: the earlier result stays.
  rungler.SetShchaConvMode(TShchaConvMode::scUseShch);
  rungler.SetOriginalStr(Cp1251("щи"));
  EXPECT_EQ(rungler.ConvertedStr(), "sji");
  rungler.SetConvertedStr("written");
  EXPECT_EQ(rungler.ConvertedStr(), "sji");
  rungler.SetOriginalStr(Cp1251("щ"));
  EXPECT_EQ(rungler.ConvertedStr(), "shch");
  rungler.SetShchaConvMode(TShchaConvMode::scUseSj);
}

TEST(TRunglerTest, ModesRewriteTheSharedTable) {
  const struct {
    TShchaConvMode mode;
    const char* shcha;
  } shchaModes[] = {{TShchaConvMode::scUseShch, "shch"},
                    {TShchaConvMode::scUseW, "w"},
                    {TShchaConvMode::scUseQ, "q"},
                    {TShchaConvMode::scUseSch, "sch"},
                    {TShchaConvMode::scUseSj, "sj"}};
  Transliterator first;
  Transliterator second;
  for (const auto& m : shchaModes) {
    first.SetShchaConvMode(m.mode);
    // The table is shared: the other instance writes the same replacement.
    second.SetOriginalStr(Cp1251("щ ") + m.shcha);
    EXPECT_EQ(second.ConvertedStr(), std::string(m.shcha) + " " + m.shcha);
  }
  first.SetXaConvMode(TXaConvMode::xcUseKH);
  EXPECT_EQ(Converted("Хохот ХОР"), "Khokhot KhOR");
  first.SetXaConvMode(TXaConvMode::xcUseX);
  EXPECT_EQ(Converted("Хохот"), "Xoxot");
}

TEST(TRunglerTest, DefaultsAreTheDocumentedOnes) {
  Transliterator rungler;
  EXPECT_TRUE(rungler.TransOn());
  EXPECT_EQ(rungler.Direction(), TConversionDirection::cdRussianToLatin);
  EXPECT_EQ(rungler.ShchaConvMode(), TShchaConvMode::scUseSj);
  EXPECT_EQ(rungler.XaConvMode(), TXaConvMode::xcUseX);
  EXPECT_EQ(rungler.WInterpMode(), TWInterpMode::wiAsV);
  EXPECT_EQ(rungler.OriginalStr(), "");
  EXPECT_EQ(rungler.ConvertedStr(), "");
}

}  // namespace
}  // namespace quorvel
