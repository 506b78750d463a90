#pragma once

#include <functional>

#include "browser/browser_environment.h"
#include "browser/match_pattern.h"
#include "tests/fakes/fake_message_boxes.h"

namespace quorvel::testing {

// What the environment of the browser operations refers to besides the browser: a message
// pump of the test's choice (virtual time or Qt's event loop), recording message boxes and a
// shared matcher. A test set-up derives from it, so that the parts exist before its
// environment is made from them and outlive its browsers; it is neither copied nor moved,
// since the environment holds the parts by address.
template <typename Pump>
struct BrowserEnvironmentParts {
  BrowserEnvironmentParts() = default;
  BrowserEnvironmentParts(const BrowserEnvironmentParts&) = delete;
  BrowserEnvironmentParts& operator=(const BrowserEnvironmentParts&) = delete;

  // The environment over these parts; `current` answers the run's current browser.
  BrowserEnvironment MakeEnvironment(std::function<Browser&()> current) {
    return {std::move(current), pump, matcher};
  }

  Pump pump;
  FakeMessageBoxes boxes;
  MatchPattern matcher;
};

}  // namespace quorvel::testing
