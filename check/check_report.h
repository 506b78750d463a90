#pragma once

#include <string>

#include "check/scenario_check.h"

namespace quorvel::check {

// The two forms of a check's report. Both lay out the one CheckReport with the stored login and
// password hidden (CredentialMask) wherever a scenario made a text from them, and take the
// words they share from report_words.h, so that the text and the JSON document never tell
// different stories.

// The report as readable text (UTF-8), for a terminal.
std::string ReportText(const CheckReport& report);

// The report as one JSON document (UTF-8).
std::string ReportJson(const CheckReport& report);

}  // namespace quorvel::check
