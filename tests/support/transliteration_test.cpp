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
  Transliterator transliterator;
  transliterator.SetOriginal(utf8);
  return transliterator.Converted();
}

TEST(TransliteratorTest, ConvertsWordsByTheTableAndTheCapitalRunRule) {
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
    EXPECT_EQ(Converted(c.cyrillic), c.latin) << c.cyrillic;
  }
}

TEST(TransliteratorTest, PassesEveryByteOutsideTheRussianLettersUnchanged) {
  std::string bytes;
  for (int b = 1; b < 0xC0; ++b) {
    if (b != 0xA8 && b != 0xB8) bytes.push_back(static_cast<char>(b));
  }
  // As UTF-8 text, with characters of other alphabets, Ukrainian letters and emoji.
  std::string text = Cp1251ToUtf8(bytes) + "Grüße 😀 中文 café іїєґ";
  Transliterator transliterator;
  transliterator.SetOriginal(text);
  EXPECT_EQ(transliterator.Converted(), text);
  // Beside Russian letters, the capital run rule reads them as their own capitals.
  transliterator.SetOriginal("ЩЁ😀 Щü");
  EXPECT_EQ(transliterator.Converted(), "SjYO😀 Sjü");
}

TEST(TransliteratorTest, SameTextTwiceConvertsOnceAndConvertedWritesAreKeptApart) {
  Transliterator transliterator;
  transliterator.SetOriginal("");
  EXPECT_EQ(transliterator.Converted(), "");

  transliterator.SetOriginal("щи");
  ASSERT_EQ(transliterator.Converted(), "sji");
  // A new mode does not reconvert the same text: the earlier result stays.
  transliterator.SetShchaMode(ShchaSpelling::kShch);
  transliterator.SetOriginal("щи");
  EXPECT_EQ(transliterator.Converted(), "sji");
  transliterator.SetConverted("written");
  EXPECT_EQ(transliterator.Converted(), "sji");
  transliterator.SetOriginal("щ");
  EXPECT_EQ(transliterator.Converted(), "shch");
  transliterator.SetShchaMode(ShchaSpelling::kSj);
}

TEST(TransliteratorTest, ModesRewriteTheSharedTable) {
  const struct {
    ShchaSpelling mode;
    const char* shcha;
  } shchaModes[] = {{ShchaSpelling::kShch, "shch"},
                    {ShchaSpelling::kW, "w"},
                    {ShchaSpelling::kQ, "q"},
                    {ShchaSpelling::kSch, "sch"},
                    {ShchaSpelling::kSj, "sj"}};
  Transliterator first;
  Transliterator second;
  for (const auto& m : shchaModes) {
    first.SetShchaMode(m.mode);
    // The table is shared: the other instance writes the same replacement.
    second.SetOriginal(std::string("щ ") + m.shcha);
    EXPECT_EQ(second.Converted(), std::string(m.shcha) + " " + m.shcha);
  }
  first.SetXaMode(XaSpelling::kKh);
  EXPECT_EQ(Converted("Хохот ХОР"), "Khokhot KhOR");
  first.SetXaMode(XaSpelling::kX);
  EXPECT_EQ(Converted("Хохот"), "Xoxot");
}

TEST(TransliteratorTest, DefaultsAreTheDocumentedOnes) {
  Transliterator transliterator;
  EXPECT_TRUE(transliterator.Enabled());
  EXPECT_EQ(transliterator.Direction(), ConversionDirection::kRussianToLatin);
  EXPECT_EQ(transliterator.ShchaMode(), ShchaSpelling::kSj);
  EXPECT_EQ(transliterator.XaMode(), XaSpelling::kX);
  EXPECT_EQ(transliterator.WMode(), WReading::kAsV);
  EXPECT_EQ(transliterator.Original(), "");
  EXPECT_EQ(transliterator.Converted(), "");
}

}  // namespace
}  // namespace quorvel
