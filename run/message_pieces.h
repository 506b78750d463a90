#pragma once

#include <string>

namespace quorvel {

struct PieceCut {
  std::string piece;      // what one send carries; line breaks written as "\n"
  std::string remaining;  // the text still to send, trimmed
};

// Cuts the next piece off the text still to send. The second and later pieces (pieceNumber
// 1, 2, ...) begin with the number and "> ", which counts towards the maximum length. A "\n"
// in the text is a line break: it becomes CR LF for the cut and "\n" again in the piece.
PieceCut CutNextPiece(const std::string& remaining, int pieceNumber, int maximumLength);

// True when the cut took something of the text: a cut where the number prefix alone fills the
// piece leaves the same rest, and sending it again would never end.
bool CutTakesText(const std::string& remainingBefore, const PieceCut& cut);

// How many pieces sending the whole message takes: the cuts of CutNextPiece until nothing is
// left, or until a cut takes nothing of the message (the number prefix alone fills a piece),
// where sending stops too.
int CountPieces(const std::string& message, int maximumLength);

}  // namespace quorvel
