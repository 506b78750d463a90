#pragma once

#include <string>
#include <vector>

#include "support/run_log.h"

namespace quorvel::testing {

// Records the text of every entry instead of writing a file.
class FakeRunLog : public RunLog {
 public:
  std::vector<std::string> entries;
  void WriteLog(const std::string& text) override { entries.push_back(text); }
};

}  // namespace quorvel::testing
