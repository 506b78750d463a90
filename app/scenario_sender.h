#pragma once

#include <cstdint>
#include <optional>

#include "run/piece_loop.h"

namespace quorvel {

// How a run ended before its last step: the exit status it ends with. A step that gives none
// lets the run go on.
struct RunEnd {
  int32_t status = 0;
};

// The sends through one scenario, once the run has made it the current scenario and resolved
// its file: its help with -H, its maximum piece length, the pieces and the pause after each.
class ScenarioSender {
 public:
  virtual ~ScenarioSender() = default;

  // Sends the message through the current scenario file, the pieces of `scope`. Gives how the
  // run ends when it ends here (a failed send outside quiet mode, a browser that cannot start,
  // the run time limit); none when the run goes on with the next scenario name.
  virtual std::optional<RunEnd> SendThroughScenario(PieceScope scope) = 0;
};

}  // namespace quorvel
