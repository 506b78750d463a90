/*
 * Converts stored settings to their fixed byte layouts and back: 81-byte texts, 81-byte scrambled
 * passwords over random filler, and 4-byte little-endian numbers. Each Read function undoes its
 * layout function, and the filler is passed in so scrambling can be given fixed bytes.
 */
#include "run/stored_layouts.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <random>

namespace quorvel {

const std::array<uint8_t, 8> kScrambleKey = {0x5A, 0xC3, 0x17, 0x9E, 0x64, 0xB1, 0x2D, 0xF8};

void SystemFiller(uint8_t* bytes, size_t count) {
  size_t filled = 0;
  uint8_t pool[256];
  // Each pass draws up to 256 bytes and may keep fewer, since bytes equal to 255 are dropped.
  while (filled < count) {
    ssize_t got = getrandom(pool, sizeof pool, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's source the filler still must not be predictable from run to run.
      std::random_device device;
      for (auto& b : pool) b = static_cast<uint8_t>(device());
      got = sizeof pool;
    }
    // Rejecting 255 keeps the values evenly spread over 0..254.
    for (ssize_t i = 0; i < got && filled < count; ++i) {
      if (pool[i] != 255) bytes[filled++] = pool[i];
    }
  }
}

std::string TextLayout(const std::string& text) {
  std::string data(kLayoutSize, '\0');
  // At most 80 bytes replace the start of the zeroed buffer, whose size stays 81, so byte 80 is
  // always zero.
  data.replace(0, std::min(text.size(), kMaxStoredTextLength), text, 0, kMaxStoredTextLength);
  return data;
}

std::string ScrambledLayout(const std::string& password, const FillerSource& filler) {
  std::array<uint8_t, kLayoutSize> buffer{};
  filler(buffer.data(), buffer.size());
  size_t length = std::min(password.size(), kMaxStoredTextLength);
  for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(password[i]);
  buffer[length] = 0;
  // Position 0 uses key byte 1 and position 7 uses key byte 0; for "ab" positions 0 to 2 change
  // and the filler after them stays as drawn.
  for (size_t i = 0; i <= length; ++i) buffer[i] ^= kScrambleKey[(i + 1) % 8];
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

std::string ReadTextLayout(const std::string& data) {
  std::string text = data.substr(0, kLayoutSize);
  size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

std::string ReadScrambledLayout(const std::string& data) {
  std::string plain = data.substr(0, kLayoutSize);
  // Filler past the password unscrambles to noise, but the zero byte after it comes back as zero
  // and ends the text.
  for (size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<char>(static_cast<uint8_t>(plain[i]) ^ kScrambleKey[(i + 1) % 8]);
  }
  size_t zero = plain.find('\0');
  if (zero != std::string::npos) plain.resize(zero);
  return plain;
}

std::string NumberLayout(int32_t number) {
  uint32_t bits = static_cast<uint32_t>(number);
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return data;
}

int32_t ReadNumberLayout(const std::string& data) {
  uint32_t bits = 0;
  // Bytes B4 00 00 00 give 180; missing high bytes read as zero.
  for (size_t i = 0; i < 4 && i < data.size(); ++i) {
    bits |= static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << (8 * i);
  }
  return static_cast<int32_t>(bits);
}

int32_t ParseWaitArgument(const std::string& argument) {
  constexpr int32_t kDefaultWait = 180;
  const char* begin = argument.data();
  const char* end = begin + argument.size();
  // from_chars takes a minus sign but not a plus sign.
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && (*begin == '-' || *begin == '+')) return kDefaultWait;
  }
  int32_t number = 0;
  auto [stop, error] = std::from_chars(begin, end, number, 10);
  // A lone "+", "12x" and out-of-range text such as 3000000000 all give 180.
  if (error != std::errc() || stop != end || begin == end) return kDefaultWait;
  return number;
}

}  // namespace quorvel
