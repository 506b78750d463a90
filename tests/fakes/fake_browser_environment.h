#pragma once

#include "browser/browser_environment.h"
#include "browser/match_pattern.h"
#include "support/run_context.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_message_boxes.h"
#include "tests/fakes/fake_message_pump.h"

namespace quorvel::testing {

// The environment of the browser operations built from fakes, for tests of the operations'
// own logic: a fake browser on a virtual-time pump, recording message boxes and default
// settings. A fixture derives from it and arranges or inspects the parts directly; pointing
// `current` at another browser makes that one the run's current browser, as a pop-up would.
// The environment refers to the parts by address, so the set-up is neither copied nor moved.
struct FakeBrowserEnvironment {
  FakeBrowserEnvironment() = default;
  FakeBrowserEnvironment(const FakeBrowserEnvironment&) = delete;
  FakeBrowserEnvironment& operator=(const FakeBrowserEnvironment&) = delete;

  FakeBrowser browser;
  Browser* current = &browser;
  FakeMessagePump pump;
  FakeMessageBoxes boxes;
  MatchPattern matcher;
  RunSettings settings;
  StoredSettings stored;
  RunState state;
  BrowserEnvironment env{
      [this]() -> Browser& { return *current; }, pump, boxes, matcher, settings, stored, state};
};

}  // namespace quorvel::testing
