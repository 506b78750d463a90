/*
 * Records how a run ended and hands it to whoever started the program. RunRecord gathers the
 * phone, the pieces tried and what is left to send, and keeps the first outcome and reason given
 * to Decide. Json renders all of it as one indented JSON object. EndWithRecord is the last step:
 * it settles the exit status from QUORVEL_EXIT_STATUS, then writes the object through
 * WriteRunRecord when QUORVEL_RESULT_FILE names a file.
 */
#include "app/run_record.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/base/atomic_file.h"
#include "support/base/text_utils.h"

namespace quorvel {

void RunRecord::Decide(PieceOutcome outcome, std::string reason) {
  // Nothing clears decided_, so once it is set every later call is dropped, whatever outcome it
  // carries.
  if (decided_) return;
  decided_ = true;
  outcome_ = outcome;
  reason_ = std::move(reason);
}

std::string AsMessageText(const std::string& remaining) {
  // Carriage-return pairs are replaced first; replacing lone line feeds first would leave the
  // carriage return of each pair in the text. A lone carriage return stays as it is.
  return ReplaceAll(ReplaceAll(remaining, "\r\n", "\\n"), "\n", "\\n");
}

int FirstPieceNumber() {
  const char* text = std::getenv("QUORVEL_FIRST_PIECE");
  if (text == nullptr) return 0;
  std::optional<int32_t> number = ParseInteger(text);
  // "7" gives 7; unset, zero, negative or unparsable text all give 0.
  return number && *number > 0 ? *number : 0;
}

std::optional<int> ReasonTag(const std::string& reason) {
  const std::string prefix = "QUORVEL(";
  if (!reason.starts_with(prefix)) return std::nullopt;
  // The closing parenthesis is looked for only after the prefix, so "QUORVEL(12) busy" yields 12,
  // while "QUORVEL(12 busy" yields none, as does text between the parentheses that ParseInteger
  // refuses.
  const size_t close = reason.find(')', prefix.size());
  if (close == std::string::npos) return std::nullopt;
  std::optional<int32_t> number =
      ParseInteger(std::string_view(reason).substr(prefix.size(), close - prefix.size()));
  if (!number) return std::nullopt;
  return *number;
}

std::string RunRecord::Json(int32_t status) const {
  auto optional = [](const std::optional<int>& value) {
    // An absent value still gets its key, as JSON null, so a reader finds every field in every
    // piece.
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  };
  nlohmann::json pieces = nlohmann::json::array();
  for (const PieceRecord& piece : this->pieces) {
    pieces.push_back({{"number", piece.number},
                      {"scenario", piece.scenario},
                      {"text", piece.text},
                      {"sent", piece.outcome == PieceOutcome::kSent},
                      {"outcome", PieceOutcomeWord(piece.outcome)},
                      {"verdict", piece.verdict},
                      {"reason", piece.reason},
                      {"tag", optional(ReasonTag(piece.reason))},
                      {"httpStatus", optional(piece.httpStatus)}});
  }
  nlohmann::json record = {{"status", status},  {"outcome", PieceOutcomeWord(outcome_)},
                           {"reason", reason_}, {"scenario", scenario},
                           {"phone", phone},    {"pieces", pieces},
                           {"unsent", unsent},  {"nextPieceNumber", nextPieceNumber}};
  // A text that is not valid UTF-8 is written with the replacement character, never refused.
  return record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int32_t ConventionalStatus(PieceOutcome outcome) {
  switch (outcome) {
    case PieceOutcome::kSent:
      return 0;
    case PieceOutcome::kRefused:
      return 1;
    case PieceOutcome::kLasting:
      return 2;
    case PieceOutcome::kPassing:
      return 75;
    case PieceOutcome::kUnknown:
      break;
  }
  return 3;
}

ErrorOr<void> WriteRunRecord(const std::string& path, const std::string& json) {
  const size_t slash = path.find_last_of('/');
  // "/tmp/r.json" splits into "/tmp" and "r.json", a bare "r.json" goes to the current folder, and
  // "/r.json" leaves an empty folder that becomes the root.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return WriteFileAtomically(folder.empty() ? "/" : folder, name, json, 0600,
                             FolderSync::BestEffort);
}

RecordedEnd EndWithRecord(const RunRecord& record, int32_t status) {
  RecordedEnd end;
  end.status = status;
  const char* wanted = std::getenv("QUORVEL_EXIT_STATUS");
  // Only the exact word conventional changes the status; any other value keeps the one passed in.
  if (wanted != nullptr && std::string(wanted) == "conventional") {
    end.status = ConventionalStatus(record.Outcome());
  }
  if (const char* path = std::getenv("QUORVEL_RESULT_FILE"); path != nullptr && *path != '\0') {
    // The status as the shell sees it: a result of -1 ends the process with 255.
    ErrorOr<void> written = WriteRunRecord(path, record.Json(end.status & 0xFF));
    // A failed write only fills writeFailure; the status chosen above is returned unchanged.
    if (!written) end.writeFailure = "The result record cannot be written: " + written.Reason();
  }
  return end;
}

}  // namespace quorvel
