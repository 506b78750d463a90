#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/scenario_sender.h"

namespace quorvel::testing {

// Sends nothing: records the scope of every scenario it is handed and does there what the test
// says, ending the run when that gives a RunEnd.
class FakeScenarioSender : public ScenarioSender {
 public:
  std::optional<RunEnd> SendThroughScenario(PieceScope scope) override {
    scopes.push_back(scope);
    return onSend ? onSend() : std::nullopt;
  }

  std::vector<PieceScope> scopes;
  std::function<std::optional<RunEnd>()> onSend;
};

}  // namespace quorvel::testing
