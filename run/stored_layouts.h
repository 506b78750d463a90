#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvel {

// Texts and passwords are stored in 81 bytes: at most 80 characters and a zero byte.
constexpr size_t kLayoutSize = 81;
constexpr size_t kMaxStoredTextLength = kLayoutSize - 1;

// Fills bytes with unpredictable values from 0 to 254 (the filler of a scrambled value).
using FillerSource = std::function<void(uint8_t* bytes, size_t count)>;

// The filler from the kernel's random source.
void SystemFiller(uint8_t* bytes, size_t count);

// The 8 key bytes that scramble passwords; key byte (i mod 8) scrambles position i counting
// from 1.
extern const std::array<uint8_t, 8> kScrambleKey;

// Text layout: the text, a zero byte, then zero bytes up to 81. Zero filler keeps the tail of
// an earlier value (a scrambled password, say) out of the stored text. The caller has checked
// that the text fits (at most 80 bytes, no zero byte).
std::string TextLayout(const std::string& text);

// Scrambled layout: filler everywhere, then the password and its zero byte at the start, the
// first (length + 1) bytes combined with the key by exclusive-or.
std::string ScrambledLayout(const std::string& password, const FillerSource& filler);

// The text of a stored text value: up to the first zero byte, at most 81 bytes.
std::string ReadTextLayout(const std::string& data);

// The password of a scrambled value. The whole buffer is unscrambled, so passwords of up to 80
// characters read back unchanged; for 31 characters or fewer the result is the same as
// unscrambling only the first 32 bytes.
std::string ReadScrambledLayout(const std::string& data);

// The 4 bytes of a stored number, signed 32-bit little-endian, and back.
std::string NumberLayout(int32_t number);
int32_t ReadNumberLayout(const std::string& data);

// A -W argument as a number: an optional sign and decimal digits that fit in 32 bits; anything
// else gives 180.
int32_t ParseWaitArgument(const std::string& argument);

}  // namespace quorvel
