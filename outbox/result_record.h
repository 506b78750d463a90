#pragma once

#include <string>
#include <vector>

#include "outbox/sender.h"
#include "support/base/error_or.h"

namespace quorvel::outbox {

// One piece the run tried, as far as the outbox needs it.
struct RecordPiece {
  int number = 0;  // the number the piece carried (0 for a first piece without a prefix)
  bool sent = false;
};

// What the outbox reads of the record quorvel writes to QUORVEL_RESULT_FILE.
struct ResultRecord {
  Outcome outcome = Outcome::Unknown;  // its "outcome" field, word for word
  std::string reason;                  // empty when sent
  std::vector<RecordPiece> pieces;
  std::string unsent;       // the text not sent yet, line breaks written as "\n"
  int nextPieceNumber = 0;  // the number the next piece would carry

  // True when the gateway accepted some pieces before the run failed: the rest is then sent
  // on its own, so that no accepted piece goes twice.
  bool StoppedAfterSentPieces() const;
};

// Reads a record; fails with what is missing or wrong in it. Every field the outbox relies on
// must be there with its type, so that a damaged record is never read as a decision.
ErrorOr<ResultRecord> ParseResultRecord(const std::string& json);

}  // namespace quorvel::outbox
