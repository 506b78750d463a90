#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scenario/send_protocol.h"
#include "support/base/error_or.h"

namespace quorvel {

// One piece the run tried, as a caller reads it in the run's record.
struct PieceRecord {
  int number = 0;  // the number the piece carries: 0 for a first piece without a prefix
  std::string scenario;
  std::string text;  // the piece as sent, its prefix included
  PieceOutcome outcome = PieceOutcome::kUnknown;
  std::string verdict;
  std::string reason;
  std::optional<int> httpStatus;
};

// What a caller learns of a run when it ends, whichever way: the run's status, outcome and
// reason, every piece tried, and what is left to send. Written as one JSON object to the file
// that QUORVEL_RESULT_FILE names.
class RunRecord {
 public:
  std::string scenario;  // the scenario of the last piece tried, or the last one named
  std::string phone;
  std::vector<PieceRecord> pieces;
  std::string unsent;       // the text not sent yet, line breaks written as "\n"
  int nextPieceNumber = 0;  // the number the next piece would carry

  // Sets the run's outcome and reason unless an earlier step has already said how the run
  // ended (a failed piece decides before the report that follows it).
  void Decide(PieceOutcome outcome, std::string reason);
  bool Decided() const { return decided_; }
  PieceOutcome Outcome() const { return outcome_; }

  // The record as one UTF-8 JSON object, with the exit status the run ends with.
  std::string Json(int32_t status) const;

 private:
  bool decided_ = false;
  PieceOutcome outcome_ = PieceOutcome::kUnknown;
  std::string reason_;
};

// The text still to send as a caller passes it back: line breaks as "\n".
std::string AsMessageText(const std::string& remaining);

// The number QUORVEL_FIRST_PIECE gives the first piece (so that a caller sends the rest of a
// message as if the run had not been interrupted); 0, no prefix, without it.
int FirstPieceNumber();

// The tag number of a reason that begins with "QUORVEL(<n>) "; none for any other.
std::optional<int> ReasonTag(const std::string& reason);

// The exit status a shell expects for an outcome (QUORVEL_EXIT_STATUS=conventional): 0 sent,
// 1 refused, 2 lasting, 75 passing (as mail programs say "try again later"), 3 unknown.
int32_t ConventionalStatus(PieceOutcome outcome);

// Writes the record to `path` through a temporary file and a rename, readable by the user
// only.
ErrorOr<void> WriteRunRecord(const std::string& path, const std::string& json);

// How a run that ended with `status` ends for its caller: the exit status QUORVEL_EXIT_STATUS
// asks for, and the record written to QUORVEL_RESULT_FILE when it names a file. The reason is
// given when the record cannot be written; the status stands either way.
struct RecordedEnd {
  int32_t status = 0;
  std::optional<std::string> writeFailure;
};
RecordedEnd EndWithRecord(const RunRecord& record, int32_t status);

}  // namespace quorvel
