#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_root.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_code_prompt.h"
#include "tests/fakes/fake_message_boxes.h"
#include "tests/fakes/fake_message_pump.h"
#include "tests/fakes/fake_settings_store.h"
#include "tests/fakes/fake_timer.h"

namespace quorvel::testing {

// A run root over fakes, with handles on the fakes it owns. `prepareBrowser` readies each
// browser the run root makes (the first one while it is made).
struct FakeRunRoot {
  explicit FakeRunRoot(std::function<void(FakeBrowser&)> prepareBrowser = {}) {
    RunRootParts parts;
    auto ownBoxes = std::make_unique<FakeMessageBoxes>();
    auto ownStore = std::make_unique<FakeSettingsStore>();
    auto ownPump = std::make_unique<FakeMessagePump>();
    auto ownTerminate = std::make_unique<FakeTimer>(RunRoot::kRunTimeLimitTimerMilliseconds);
    boxes = ownBoxes.get();
    store = ownStore.get();
    terminate = ownTerminate.get();
    pump = ownPump.get();
    parts.boxes = std::move(ownBoxes);
    parts.store = std::move(ownStore);
    parts.clock = std::make_unique<FakeClock>();
    parts.abortTimer = std::make_unique<FakeTimer>(RunRoot::kAbortTimerMilliseconds);
    parts.runTimeLimitTimer = std::move(ownTerminate);
    parts.filler = [](uint8_t* bytes, size_t count) { std::fill(bytes, bytes + count, 1); };
    parts.pump = std::move(ownPump);
    parts.browserFactory = [this, prepareBrowser] {
      auto made = std::make_unique<FakeBrowser>();
      browser = made.get();
      if (prepareBrowser) prepareBrowser(*made);
      return made;
    };
    parts.codePromptFactory = [](MessagePump&) { return std::make_unique<FakeCodePrompt>(); };
    parts.printNotice = [this](const std::string& text) { notices.push_back(text); };
    ErrorOr<std::unique_ptr<RunRoot>> created = RunRoot::Create(std::move(parts));
    EXPECT_TRUE(created) << created.Reason();
    if (created) root = created.ReleaseValue();
  }
  FakeRunRoot(const FakeRunRoot&) = delete;
  FakeRunRoot& operator=(const FakeRunRoot&) = delete;

  FakeMessageBoxes* boxes = nullptr;
  FakeSettingsStore* store = nullptr;
  FakeTimer* terminate = nullptr;  // the run's time limit
  FakeMessagePump* pump = nullptr;
  FakeBrowser* browser = nullptr;    // the newest browser the run root made
  std::vector<std::string> notices;  // what was written on standard error
  std::unique_ptr<RunRoot> root;
};

}  // namespace quorvel::testing
