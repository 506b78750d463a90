#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "outbox/message.h"

namespace quorvel::outbox {

// How long a message sent in pieces (-B) may be, so that no message keeps the one sending loop
// busy for long. The outbox does not read the scenarios, so it counts pieces of the default
// maximum length, 160: a piece after the first begins with its number and "> " and a cut never
// falls inside a character, so every piece up to number 9999 carries at least 150 characters of
// the text. A text of at most maxPieces × 150 characters is never more than maxPieces pieces of
// 160; a scenario with a shorter maximum length cuts it into more.
inline constexpr int kDefaultMaxPieces = 10;
inline constexpr int kLargestMaxPieces = 1000;
inline constexpr size_t kCharactersPerPiece = 150;

// The text's length as quorvel counts it: UTF-16 code units, a line break (a real one or the
// two characters "\n") as two, for the CR LF it becomes.
size_t CountCharacters(const std::string& text);

// Why the message is too long for the cap, or nothing when it is not. Without -B only the first
// piece goes, so any length passes.
std::optional<std::string> TooManyPieces(const Message& message, int maxPieces);

}  // namespace quorvel::outbox
