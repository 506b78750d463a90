#pragma once

#include "tests/fakes/browser_environment_parts.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_message_pump.h"

namespace quorvel::testing {

// The environment of the browser operations built from fakes, for tests of the operations'
// own logic: a fake browser on a virtual-time pump, recording message boxes and default
// settings. A fixture derives from it and arranges or inspects the parts directly; pointing
// `current` at another browser makes that one the run's current browser, as a pop-up would.
struct FakeBrowserEnvironment : BrowserEnvironmentParts<FakeMessagePump> {
  FakeBrowser browser;
  Browser* current = &browser;
  BrowserEnvironment env = MakeEnvironment([this]() -> Browser& { return *current; });
};

}  // namespace quorvel::testing
