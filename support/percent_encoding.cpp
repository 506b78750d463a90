/*
 * Escapes bytes for use in addresses (PercentEncode) and spells bytes out as hex pairs for display
 * (HexBytes).
 */
#include "support/percent_encoding.h"

namespace quorvel {

std::string PercentEncode(std::string_view text, std::string_view unreserved) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        unreserved.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      // High nibble then low: a blank, 0x20, becomes "%20"; the unsigned char keeps bytes of 0x80
      // and above within the range of kHex.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string HexBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (i > 0) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace quorvel
