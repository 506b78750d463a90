#include "outbox/piece_cap.h"

namespace quorvel::outbox {

size_t CountCharacters(const std::string& text) {
  size_t units = 0;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte of a character counted already
    // A character of four bytes is two UTF-16 units; a real line break becomes CR LF.
    units += byte >= 0xF0 || c == '\n' ? 2 : 1;
  }
  return units;
}

std::optional<std::string> TooManyPieces(const Message& message, int maxPieces) {
  if (!message.allPieces) return std::nullopt;
  size_t characters = CountCharacters(message.text);
  size_t most = static_cast<size_t>(maxPieces) * kCharactersPerPiece;
  if (characters <= most) return std::nullopt;
  return "the message has " + std::to_string(characters) + " characters, more than " +
         std::to_string(maxPieces) + " pieces hold (at most " + std::to_string(most) +
         " with -B; --max-pieces " + std::to_string(maxPieces) + ")";
}

}  // namespace quorvel::outbox
