#pragma once

#include <string>

#include "run/run_context.h"
#include "support/progress.h"

namespace quorvel {

// Passes the reports on only while the run is not quiet: quiet mode shows nothing but what it
// must. The settings are read at each report, since -Q is known only once the command line
// has been read.
class ProgressUnlessQuiet : public Progress {
 public:
  ProgressUnlessQuiet(Progress& inner, const RunSettings& settings)
      : inner_(inner), settings_(settings) {}
  void Send(const std::string& scenario, int piece, int pieces) override {
    if (!settings_.quiet) inner_.Send(scenario, piece, pieces);
  }
  void Step(ProgressStep step, const std::string& detail, StepCount count) override {
    if (!settings_.quiet) inner_.Step(step, detail, count);
  }
  // Clearing is always passed on: a line shown before -Q took effect must still go.
  void Clear() override { inner_.Clear(); }

 private:
  Progress& inner_;
  const RunSettings& settings_;
};

}  // namespace quorvel
