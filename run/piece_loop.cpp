/*
 * Sends a message as numbered pieces through a caller's callback, stopping on its answer, the
 * scope, the piece limit or a cut that takes nothing.
 */
#include "run/piece_loop.h"

#include "run/message_pieces.h"

namespace quorvel {

std::string SendPieces(const std::string& message, int32_t maximumLength, PieceScope scope,
                       const std::function<AfterPiece(int number, const std::string& piece)>& send,
                       int maxPieces, int firstNumber) {
  std::string remaining = message;
  for (int pieceNumber = 0; pieceNumber < maxPieces; ++pieceNumber) {
    PieceCut cut = CutNextPiece(remaining, firstNumber + pieceNumber, maximumLength);
    const bool progressed = CutTakesText(remaining, cut);
    remaining = cut.remaining;
    // send gets 1, 2, ... per call, while the prefix is shifted by firstNumber: with firstNumber 2
    // the first call gets 1 and a piece beginning "2> ".
    if (send(pieceNumber + 1, cut.piece) == AfterPiece::Stop) break;
    // A piece is sent before these checks, so even a cut that took nothing is sent once.
    if (scope == PieceScope::FirstOnly || remaining.empty() || !progressed) break;
  }
  return remaining;
}

}  // namespace quorvel
