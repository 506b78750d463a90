#pragma once

#include <string>

#include "browser/browser_environment.h"

#include "browser/page_text.h"

namespace quorvel::testing {

// Reads the page text as a send would, into `text`: true when it was read; `text` keeps its
// earlier value when it was not.
inline bool ReadPageText(BrowserEnvironment& env, std::string& text) {
  ErrorOr<std::string> taken = TakePageText(env);
  if (!taken) return false;
  text = taken.ReleaseValue();
  return true;
}

// Reads the page text until it is `wanted`, processing messages between looks, and returns the
// last text read: for a page that a script of its own replaces in its own time. Gives up after
// a minute of the wall clock, a bound for a browser that never gets there, not a measure.
inline std::string WaitForPageText(BrowserEnvironment& env, const std::string& wanted) {
  std::string text;
  long long giveUp = env.pump.MonotonicMilliseconds() + 60000;
  while (env.pump.MonotonicMilliseconds() < giveUp) {
    env.pump.ProcessMessages();
    if (ReadPageText(env, text) && text == wanted) break;
    env.pump.Sleep(20);
  }
  return text;
}

}  // namespace quorvel::testing
