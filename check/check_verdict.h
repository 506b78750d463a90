#pragma once

#include <string>

#include "check/scenario_check.h"

namespace quorvel::check {

// A message cut into more pieces than this is shown up to here.
inline constexpr int kMaxPieces = 100;

// Where a script failed, as the check's problems name it: "file:line: description".
std::string FailurePlace(const ScriptFailure& failure);

// Judges a check whose sends have run: sets what each protocol function is needed for and adds
// what quorvel would make of the scenario's answers to the report's problems and warnings.
void JudgeCheck(const CheckOptions& options, CheckReport& report);

}  // namespace quorvel::check
