#pragma once

#include <string>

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

}  // namespace quorvel::testing
