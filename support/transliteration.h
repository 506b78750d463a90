#pragma once

#include <string>

namespace quorvel {

enum class ConversionDirection { kLatinToRussian, kRussianToLatin };
// How щ is written in Latin letters: sj, shch, w, q or sch.
enum class ShchaSpelling { kSj, kShch, kW, kQ, kSch };
// How х is written: x or kh.
enum class XaSpelling { kX, kKh };
// How a Latin w is read when converting to Cyrillic: as в or as щ.
enum class WReading { kAsV, kAsSj };

// Rewrites the Russian letters of a UTF-8 text into Latin letters; every other character
// passes through unchanged. Setting the original text converts
// at once; Converted holds the result of the last conversion. Only the Russian-to-Latin
// direction is implemented: the program never asks for the other one, and the Latin-to-Cyrillic
// settings (Enabled, WMode, Direction) are kept only so that the component's properties stay
// complete.
//
// The replacement table is shared by every instance in the process, so changing the mode of
// one instance changes what every instance writes for that letter. The program owns a single
// instance on its one thread.
class Transliterator {
 public:
  Transliterator();
  virtual ~Transliterator() = default;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on) { enabled_ = on; }
  ConversionDirection Direction() const { return direction_; }
  void SetDirection(ConversionDirection direction) { direction_ = direction; }
  ShchaSpelling ShchaMode() const { return shchaMode_; }
  void SetShchaMode(ShchaSpelling mode);
  XaSpelling XaMode() const { return xaMode_; }
  void SetXaMode(XaSpelling mode);
  WReading WMode() const { return wMode_; }
  void SetWMode(WReading mode) { wMode_ = mode; }

  const std::string& Original() const { return original_; }
  // Converts the text unless it equals the text converted last (then nothing happens).
  void SetOriginal(const std::string& text);
  const std::string& Converted() const { return converted_; }
  // A value written here is kept apart; it never changes what Converted reads.
  void SetConverted(const std::string& text) { convertedWritten_ = text; }

 protected:
  // One pass over the UTF-8 source, left to right.
  virtual std::string Convert(const std::string& source);

 private:
  bool enabled_ = true;
  ConversionDirection direction_ = ConversionDirection::kRussianToLatin;
  ShchaSpelling shchaMode_ = ShchaSpelling::kSj;
  XaSpelling xaMode_ = XaSpelling::kX;
  WReading wMode_ = WReading::kAsV;
  std::string original_;
  std::string converted_;
  std::string convertedWritten_;
  bool previousCapital_ = false;
  bool currentCapital_ = false;
};

// The Windows-1251 capital form of one byte: a-z, а-я and ё are raised, every other byte stays.
unsigned char Cp1251Upper(unsigned char byte);

}  // namespace quorvel
