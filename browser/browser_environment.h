#pragma once

#include <functional>

#include "browser/browser.h"
#include "browser/match_pattern.h"
#include "support/message_pump.h"
#include "support/progress.h"
#include "support/timer.h"

namespace quorvel {

// Which clock the settling waits run on.
enum class SettlingClock {
  // The page's own clock: the settling time is page time, which runs as fast as the page goes
  // and stands still while the page waits for the network. Each wait still ends after the real
  // time it would take on the wall clock.
  Page,
  // The wall clock, poll by poll (QUORVEL_REAL_TIME_WAITS=1), for a site that needs it.
  Wall,
};

// The waits of the browser operations. Only the environment chooses the clock (see
// SettlingClockFromEnvironment); tests build the operations with shorter values.
struct BrowserTiming {
  int pollMilliseconds = 100;     // one round of a busy or settling phase on the wall clock
  int settlingRounds = 100;       // at most this many rounds while the page stays complete
  int abortMilliseconds = 90000;  // AbortTimer: bounds one navigation wait
  SettlingClock clock = SettlingClock::Page;
  // One look at the page while it settles on its own clock or loads with its clock held; short,
  // because on the page clock nothing but the page is waited for.
  int pageClockPollMilliseconds = 5;
};

// The settling clock the environment asks for: the wall clock when QUORVEL_REAL_TIME_WAITS is
// "1", the page's clock otherwise.
SettlingClock SettlingClockFromEnvironment();

// What the browser operations share with the rest of the run: the browser layer's own needs,
// nothing of the run's switches. The run root fills it in; every member outlives the
// operations that use it.
struct BrowserEnvironment {
  BrowserEnvironment(std::function<Browser&()> current, MessagePump& messagePump,
                     MatchPattern& sharedMatcher, bool abort = false, BrowserTiming waits = {},
                     Timer* abortTimerOfWindow = nullptr)
      : currentBrowser(std::move(current)),
        pump(messagePump),
        matcher(sharedMatcher),
        abortFlag(abort),
        timing(waits),
        abortTimer(abortTimerOfWindow) {}

  // The run-wide current browser: the browser of the newest window. Read anew on every
  // poll, because a pop-up created during a wait becomes current in the middle of it.
  std::function<Browser&()> currentBrowser;
  MessagePump& pump;
  MatchPattern& matcher;  // the shared pattern matcher
  // Set when AbortTimer fires; cleared by a navigation and by a successful click. Every wait
  // ends while it is set.
  bool abortFlag = false;
  BrowserTiming timing;
  // The run's AbortTimer (interval timing.abortMilliseconds, disabled at start, its
  // handler AbortNavigationWait). Only Navigate enables and disables it; without one a navigation
  // wait is bounded by nothing but the quit request.
  Timer* abortTimer = nullptr;
  // Where the waits report their steps to a person watching; none when null.
  Progress* progress = nullptr;
  // The proxy of every request of the run, handed to the browser once, when it starts
  // (StartBrowser); none when its address is empty.
  ProxySettings proxy;
};

}  // namespace quorvel
