#pragma once

#include <string>

namespace quorvel {

enum class TConversionDirection { cdLatinToRussian, cdRussianToLatin };
enum class TShchaConvMode { scUseSj, scUseShch, scUseW, scUseQ, scUseSch };
enum class TXaConvMode { xcUseX, xcUseKH };
enum class TWInterpMode { wiAsV, wiAsSj };

// Rewrites Cyrillic Windows-1251 text into Latin letters. Assigning OriginalStr converts at
// once; ConvertedStr holds the result of the last conversion. Only the Russian-to-Latin
// direction is implemented: the program never asks for the other one, and the Latin-to-Cyrillic
// settings (TransOn, WInterpMode, Direction) are kept only so that the component's properties
// stay complete.
//
// The replacement table is shared by every instance in the process, so changing the mode of
// one instance changes what every instance writes for that letter. The program owns a single
// instance on its one thread.
class Transliterator {
 public:
  Transliterator();
  virtual ~Transliterator() = default;

  bool TransOn() const { return transOn_; }
  void SetTransOn(bool on) { transOn_ = on; }
  TConversionDirection Direction() const { return direction_; }
  void SetDirection(TConversionDirection direction) { direction_ = direction; }
  TShchaConvMode ShchaConvMode() const { return shchaMode_; }
  void SetShchaConvMode(TShchaConvMode mode);
  TXaConvMode XaConvMode() const { return xaMode_; }
  void SetXaConvMode(TXaConvMode mode);
  TWInterpMode WInterpMode() const { return wInterpMode_; }
  void SetWInterpMode(TWInterpMode mode) { wInterpMode_ = mode; }

  const std::string& OriginalStr() const { return original_; }
  // Converts the text unless it equals the text converted last (then nothing happens).
  void SetOriginalStr(const std::string& text);
  const std::string& ConvertedStr() const { return converted_; }
  // A value written here is kept apart; it never changes what ConvertedStr reads.
  void SetConvertedStr(const std::string& text) { convertedWritten_ = text; }

 protected:
  // One pass over the Windows-1251 source, left to right.
  virtual std::string Convert(const std::string& source);

 private:
  bool transOn_ = true;
  TConversionDirection direction_ = TConversionDirection::cdRussianToLatin;
  TShchaConvMode shchaMode_ = TShchaConvMode::scUseSj;
  TXaConvMode xaMode_ = TXaConvMode::xcUseX;
  TWInterpMode wInterpMode_ = TWInterpMode::wiAsV;
  std::string original_;
  std::string converted_;
  std::string convertedWritten_;
  bool previousCapital_ = false;
  bool currentCapital_ = false;
};

// The Windows-1251 capital form of one byte: a-z, а-я and ё are raised, every other byte stays.
unsigned char Cp1251Upper(unsigned char byte);

}  // namespace quorvel
