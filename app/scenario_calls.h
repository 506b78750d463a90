#pragma once

#include <cstdint>
#include <string>

#include "app/run_notices.h"
#include "run/run_context.h"
#include "scenario/send_protocol.h"
#include "support/message_pump.h"
#include "support/timer.h"

namespace quorvel {

// The scenario operations as the run makes them: with the current scenario and the run's
// values as their context, their notices shown or logged by the run's mode, the run time limit
// armed by the first send and the result entry written with -L.
class ScenarioCalls {
 public:
  struct Services {
    ScenarioOperations& scenario;
    MessagePump& pump;  // read for the run's quit request
    Timer& runTimeLimitTimer;
    RunNotices& notices;
    const RunSettings& settings;
    const StoredSettings& stored;
    const RunState& state;  // the current scenario's name and file
  };

  explicit ScenarioCalls(Services services) : s_(services) {}

  // Sends one piece through the current scenario file. A run that has been asked to quit sends
  // nothing more: the outcome then ends in SendEnd::kRunQuit, and nothing is armed or shown.
  // Otherwise the first send starts the countdown of the run time limit (later sends leave it
  // running), -DM shows "Call JavaScript", and a send that reached its end writes its result
  // entry with -L when a log file is set.
  SendOutcome SendPiece(const std::string& phone, const std::string& piece);
  // The current scenario's maximum piece length; 160 when it gives none.
  int32_t MaxPieceLength();
  // Shows the current scenario's help text, or the failure to get it unless the run is quiet.
  void ShowHelp();

  // The context the scenario operations are handed: the current scenario and the run's values.
  ScenarioContext Context() const;

 private:
  void ArmRunTimeLimit();

  Services s_;
};

}  // namespace quorvel
