/*
 * Builds a real MainWindow from fake parts and keeps raw pointers to the fakes, so a test can
 * drive and inspect them after ownership has moved into the window. Every browser the window asks
 * for is a FakeBrowser that `browser` then points at, readied by `prepareBrowser` when one is
 * given. If the window cannot be created, a non-fatal test failure is reported and `window` is
 * left null.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "tests/fakes/fake_browser.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_code_prompt.h"
#include "tests/fakes/fake_message_boxes.h"
#include "tests/fakes/fake_message_pump.h"
#include "tests/fakes/fake_settings_store.h"
#include "tests/fakes/fake_timer.h"

namespace quorvel::testing {

// A main window over fakes, with handles on the fakes it owns. `prepareBrowser` readies each
// browser the window makes (the first one while the window is made).
struct FakeMainWindow {
  explicit FakeMainWindow(std::function<void(FakeBrowser&)> prepareBrowser = {}) {
    MainWindowParts parts;
    auto ownBoxes = std::make_unique<FakeMessageBoxes>();
    auto ownStore = std::make_unique<FakeSettingsStore>();
    auto ownPump = std::make_unique<FakeMessagePump>();
    auto ownTerminate = std::make_unique<FakeTimer>(MainWindow::kRunTimeLimitTimerMilliseconds);
    // The pointers are taken before the owners are moved into `parts`, because after the move the
    // owners are empty.
    boxes = ownBoxes.get();
    store = ownStore.get();
    terminate = ownTerminate.get();
    pump = ownPump.get();
    parts.boxes = std::move(ownBoxes);
    parts.store = std::move(ownStore);
    parts.clock = std::make_unique<FakeClock>();
    parts.abortTimer = std::make_unique<FakeTimer>(MainWindow::kAbortTimerMilliseconds);
    parts.runTimeLimitTimer = std::move(ownTerminate);
    // Fills each requested byte with 1, so whatever is derived from it is the same on every run.
    parts.filler = [](uint8_t* bytes, size_t count) { std::fill(bytes, bytes + count, 1); };
    parts.pump = std::move(ownPump);
    // The factory captures `this`, which is why copying is deleted.
    parts.browserFactory = [this, prepareBrowser] {
      auto made = std::make_unique<FakeBrowser>();
      browser = made.get();
      if (prepareBrowser) prepareBrowser(*made);
      return made;
    };
    parts.codePromptFactory = [](MessagePump&) { return std::make_unique<FakeCodePrompt>(); };
    parts.printNotice = [this](const std::string& text) { notices.push_back(text); };
    ErrorOr<std::unique_ptr<MainWindow>> created = MainWindow::Create(std::move(parts));
    // The reason is streamed only into the failure message, and the test carries on with `window`
    // null.
    EXPECT_TRUE(created) << created.Reason();
    if (created) window = created.ReleaseValue();
  }
  FakeMainWindow(const FakeMainWindow&) = delete;
  FakeMainWindow& operator=(const FakeMainWindow&) = delete;

  FakeMessageBoxes* boxes = nullptr;
  FakeSettingsStore* store = nullptr;
  FakeTimer* terminate = nullptr;  // the run's time limit
  FakeMessagePump* pump = nullptr;
  FakeBrowser* browser = nullptr;    // the newest browser the window made
  std::vector<std::string> notices;  // what was written on standard error
  std::unique_ptr<MainWindow> window;
};

}  // namespace quorvel::testing
