/*
 * Checks the JSON record that SignalRecordJson makes when a signal ends a run. A table of run
 * states is each built into a RunRecord, with an optional piece in flight, and turned into JSON
 * for SIGTERM. Each record's status, outcome, reason, unsent text, next number and pieces are
 * compared; a second test checks the status and reason for other signals.
 */
#include "app/signal_record.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>

namespace quorvel {
namespace {

using nlohmann::json;

// Builds a piece numbered NUMBER under scenario "op" with text "piece NUMBER"; only the outcome
// and reason vary, the other fields stay empty.
PieceRecord Piece(int number, PieceOutcome outcome, std::string reason = "") {
  return {number, "op", "piece " + std::to_string(number), outcome, "", std::move(reason), {}};
}

// What the record says of a run a signal ends, from what the run had come to.
TEST(SignalRecordTest, TheOutcomeIsWhatTheRunKnowsWhenTheSignalComes) {
  // The piece in flight is numbered 1, matching the nextPieceNumber set below, and its outcome is
  // not yet known.
  const PieceRecord held = Piece(1, PieceOutcome::kUnknown);
  struct Case {
    const char* name;
    std::vector<PieceRecord> pieces;
    std::string unsent;
    const PieceRecord* inFlight;
    std::optional<PieceOutcome> decided;  // what the run had decided before the signal
    std::string outcome;
    bool signalReason;  // else empty
  } cases[] = {
      {"nothing tried", {}, "whole message", nullptr, std::nullopt, "passing", true},
      {"first piece in flight", {}, "whole message", &held, std::nullopt, "unknown", true},
      {"second piece in flight",
       {Piece(0, PieceOutcome::kSent)},
       "rest",
       &held,
       std::nullopt,
       "unknown",
       true},
      {"in flight after a refusal (quiet mode goes on)",
       {Piece(0, PieceOutcome::kRefused, "no")},
       "whole message",
       &held,
       std::nullopt,
       "unknown",
       true},
      {"between pieces, text left",
       {Piece(0, PieceOutcome::kSent)},
       "rest",
       nullptr,
       std::nullopt,
       "passing",
       true},
      {"everything sent",
       {Piece(0, PieceOutcome::kSent)},
       "",
       nullptr,
       std::nullopt,
       "sent",
       false},
      {"last piece refused",
       {Piece(0, PieceOutcome::kRefused, "no")},
       "whole message",
       nullptr,
       std::nullopt,
       "refused",
       true},
      {"decided sent (the run was ending)",
       {Piece(0, PieceOutcome::kSent)},
       "",
       nullptr,
       PieceOutcome::kSent,
       "sent",
       false},
      {"decided lasting (a missing scenario)",
       {},
       "whole message",
       nullptr,
       PieceOutcome::kLasting,
       "lasting",
       true},
  };
  for (const Case& c : cases) {
    RunRecord record;
    record.scenario = "op";
    record.phone = "79001";
    record.pieces = c.pieces;
    record.unsent = c.unsent;
    record.nextPieceNumber = 1;
    // Deciding before the call makes the decided outcome the record's, over what the pieces alone
    // would give, as the last two cases expect.
    if (c.decided) record.Decide(*c.decided, "decided before");
    json ended = json::parse(SignalRecordJson(record, c.inFlight, SIGTERM));
    // 143 is 128 plus 15, the number of SIGTERM.
    EXPECT_EQ(ended["status"], 143) << c.name;
    EXPECT_EQ(ended["outcome"], c.outcome) << c.name;
    EXPECT_EQ(ended["reason"],
              c.signalReason ? "QUORVEL(143) The run was ended by signal 15 (SIGTERM)." : "")
        << c.name;
    // The rest and the next number are the run's: they already begin with a piece in flight.
    EXPECT_EQ(ended["unsent"], c.unsent) << c.name;
    EXPECT_EQ(ended["nextPieceNumber"], 1) << c.name;
    // A piece in flight is appended to the run's pieces, so the list is one longer.
    ASSERT_EQ(ended["pieces"].size(), c.pieces.size() + (c.inFlight != nullptr ? 1 : 0)) << c.name;
    if (c.inFlight != nullptr) {
      const json& last = ended["pieces"].back();
      EXPECT_EQ(last["number"], 1) << c.name;
      EXPECT_EQ(last["outcome"], "unknown") << c.name;
      EXPECT_EQ(last["sent"], false) << c.name;
      // The appended piece carries the same 143 as the run's status.
      EXPECT_EQ(last["tag"], 143) << c.name;
    }
  }
}

TEST(SignalRecordTest, EachSignalHasItsStatusAndName) {
  for (auto [signal, status, name] :
       {std::tuple{SIGINT, 130, "SIGINT"}, std::tuple{SIGHUP, 129, "SIGHUP"}}) {
    // An empty record with no piece in flight is enough to check status and reason.
    json ended = json::parse(SignalRecordJson(RunRecord{}, nullptr, signal));
    // 130 is 128 plus SIGINT's 2, and 129 is 128 plus SIGHUP's 1.
    EXPECT_EQ(ended["status"], status);
    EXPECT_EQ(ended["reason"], "QUORVEL(143) The run was ended by signal " +
                                   std::to_string(signal) + " (" + name + ").");
  }
}

}  // namespace
}  // namespace quorvel
