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

}  // namespace quorvel
