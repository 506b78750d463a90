#include "run/message_pieces.h"

#include <algorithm>

#include "support/base/text_utils.h"
#include "support/text_codec.h"

namespace quorvel {

PieceCut CutNextPiece(const std::string& remaining, int pieceNumber, int maximumLength) {
  std::string text = Trim(ReplaceAll(remaining, "\\n", "\r\n"));
  if (pieceNumber > 0) text = std::to_string(pieceNumber) + "> " + text;
  // The maximum length counts UTF-16 code units, as the scenario's script counts a text's
  // length; the cut never falls inside a character. A length below zero cuts nothing off, as
  // an empty piece.
  size_t cut = Utf8PrefixOfUtf16Units(text, static_cast<size_t>(std::max(maximumLength, 0)));
  PieceCut result;
  result.piece = ReplaceAll(Trim(text.substr(0, cut)), "\r\n", "\\n");
  result.remaining = Trim(text.substr(cut));
  return result;
}

bool CutTakesText(const std::string& remainingBefore, const PieceCut& cut) {
  return cut.remaining.size() < Trim(remainingBefore).size();
}

int CountPieces(const std::string& message, int maximumLength) {
  std::string remaining = message;
  for (int pieceNumber = 0;; ++pieceNumber) {
    PieceCut cut = CutNextPiece(remaining, pieceNumber, maximumLength);
    const bool tookText = CutTakesText(remaining, cut);
    remaining = cut.remaining;
    if (remaining.empty() || !tookText) return pieceNumber + 1;
  }
}

}  // namespace quorvel
