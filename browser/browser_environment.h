#pragma once

#include <functional>

#include "browser/browser.h"
#include "browser/match_pattern.h"
#include "support/message_boxes.h"
#include "support/message_pump.h"
#include "support/progress.h"
#include "support/run_context.h"
#include "support/timer.h"

namespace quorvel {

// The waits of the browser operations. The command line and the environment cannot change
// them; tests build the operations with shorter values.
struct BrowserTiming {
  int pollMilliseconds = 100;     // one round of a busy or settling phase
  int settlingRounds = 100;       // at most this many rounds while the page stays complete
  int abortMilliseconds = 90000;  // AbortTimer: bounds one navigation wait
};

// What the browser operations share with the rest of the run. The main window fills it in;
// every member outlives the operations that use it.
struct BrowserEnvironment {
  BrowserEnvironment(std::function<Browser&()> current, MessagePump& messagePump,
                     MessageBoxes& boxes, MatchPattern& sharedMatcher,
                     const RunSettings& runSettings, const StoredSettings& storedSettings,
                     bool abort = false, BrowserTiming waits = {},
                     Timer* abortTimerOfWindow = nullptr)
      : currentBrowser(std::move(current)),
        pump(messagePump),
        messageBoxes(boxes),
        matcher(sharedMatcher),
        settings(runSettings),
        stored(storedSettings),
        abortFlag(abort),
        timing(waits),
        abortTimer(abortTimerOfWindow) {}

  // The run-wide current browser: the browser of the newest main window. Read anew on every
  // poll, because a pop-up created during a wait becomes current in the middle of it.
  std::function<Browser&()> currentBrowser;
  MessagePump& pump;
  MessageBoxes& messageBoxes;
  MatchPattern& matcher;  // the shared pattern matcher
  const RunSettings& settings;
  const StoredSettings& stored;
  // Set when AbortTimer fires; cleared by a navigation and by a successful click. Every wait
  // ends while it is set.
  bool abortFlag = false;
  BrowserTiming timing;
  // The main window's AbortTimer (interval timing.abortMilliseconds, disabled at start, its
  // handler AbortNavigationWait). Only Navigate enables and disables it; without one a navigation
  // wait is bounded by nothing but the quit request.
  Timer* abortTimer = nullptr;
  // Where the waits report their steps to a person watching; none when null.
  Progress* progress = nullptr;
};

}  // namespace quorvel
