#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvel {

// Which pieces of a message a run sends: the first only, or all of them (-B, for the last
// scenario named).
enum class PieceScope { FirstOnly, All };

// What the sender of a piece wants next.
enum class AfterPiece { GoOn, Stop };

// Sends a message piece by piece, as quorvel does and quorvel-check shows: cuts the next piece
// (CutNextPiece) and hands it to `send` with its number (1, 2, ...). Goes on while `send`
// answers GoOn, the scope is All, text is left and the cut took some of it (a cut that takes
// nothing would send the same rest for ever), and fewer than `maxPieces` pieces were sent.
// The first piece carries the number `firstNumber` (its prefix "K> " when it is 1 or more), so
// that the rest of a message goes on as if the run had not been interrupted. Returns the text
// left unsent.
std::string SendPieces(const std::string& message, int32_t maximumLength, PieceScope scope,
                       const std::function<AfterPiece(int number, const std::string& piece)>& send,
                       int maxPieces = INT_MAX, int firstNumber = 0);

}  // namespace quorvel
