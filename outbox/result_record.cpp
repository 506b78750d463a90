/*
 * Turns the JSON text of quorvel's result record into a ResultRecord. It reads the fields in a
 * fixed order: outcome, reason, pieces, unsent and nextPieceNumber. The first field that is
 * missing or of the wrong type ends the parse with a message naming it, so no partial record is
 * ever returned. StoppedAfterSentPieces then judges a parsed record.
 */
#include "outbox/result_record.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quorvel::outbox {
namespace {

// Maps each outcome word to its enum value; a word not listed here fails the parse instead of
// falling back to Unknown.
constexpr struct {
  const char* word;
  Outcome outcome;
} kOutcomes[] = {
    {"sent", Outcome::Sent},       {"refused", Outcome::Refused}, {"passing", Outcome::Passing},
    {"lasting", Outcome::Lasting}, {"unknown", Outcome::Unknown},
};

// A piece number or a next piece number: a whole number from 0 up, as JSON writes it.
bool ReadNumber(const nlohmann::json& value, int& number) {
  if (!value.is_number_integer()) return false;
  long long wide = value.get<long long>();
  // Bounds the value before narrowing it to int: 5 passes, while -1 or 2000000 fail.
  if (wide < 0 || wide > 1'000'000) return false;
  number = static_cast<int>(wide);
  return true;
}

// Every failure begins with "the result record", so Bad("has no reason") gives "the result record
// has no reason".
ErrorOr<ResultRecord> Bad(const std::string& what) {
  return ErrorOr<ResultRecord>::Failure("the result record " + what);
}

}  // namespace

// All three must hold: the outcome is not Sent, some text is left, and at least one piece was
// accepted. Unsent text with no accepted piece gives false, and the whole message is tried again.
bool ResultRecord::StoppedAfterSentPieces() const {
  return outcome != Outcome::Sent && !unsent.empty() &&
         std::ranges::any_of(pieces, [](const RecordPiece& piece) { return piece.sent; });
}

ErrorOr<ResultRecord> ParseResultRecord(const std::string& json) {
  // With exceptions off, bad JSON gives a discarded value instead of throwing.
  nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
  if (root.is_discarded()) return Bad("is not JSON");
  if (!root.is_object()) return Bad("is not a JSON object");
  ResultRecord record;

  auto outcome = root.find("outcome");
  if (outcome == root.end() || !outcome->is_string()) return Bad("has no outcome");
  const std::string word = outcome->get<std::string>();
  const auto* known =
      std::ranges::find_if(kOutcomes, [&](const auto& o) { return word == o.word; });
  if (known == std::end(kOutcomes)) return Bad("has an unknown outcome \"" + word + "\"");
  record.outcome = known->outcome;

  auto reason = root.find("reason");
  if (reason == root.end() || !reason->is_string()) return Bad("has no reason");
  record.reason = reason->get<std::string>();

  auto pieces = root.find("pieces");
  if (pieces == root.end() || !pieces->is_array()) return Bad("has no list of pieces");
  // An empty list is accepted, but any bad item fails the whole record.
  for (const nlohmann::json& item : *pieces) {
    RecordPiece piece;
    if (!item.is_object() || !item.contains("number") || !item.contains("sent") ||
        !ReadNumber(item["number"], piece.number) || !item["sent"].is_boolean()) {
      return Bad("has a piece without its number or whether it was sent");
    }
    piece.sent = item["sent"].get<bool>();
    record.pieces.push_back(piece);
  }

  auto unsent = root.find("unsent");
  if (unsent == root.end() || !unsent->is_string()) return Bad("has no unsent text");
  record.unsent = unsent->get<std::string>();

  auto next = root.find("nextPieceNumber");
  if (next == root.end() || !ReadNumber(*next, record.nextPieceNumber))
    return Bad("has no next piece number");
  return record;
}

}  // namespace quorvel::outbox
