#pragma once

#include <string>

#include "check/scenario_check.h"

namespace quorvel::check {

// The report as readable text (UTF-8), for a terminal.
std::string ReportText(const CheckReport& report);

// The report as one JSON document (UTF-8).
std::string ReportJson(const CheckReport& report);

// Hides the stored login and password in a text that a scenario made from them: each
// occurrence, as it is and as encodeURIComponent writes it, becomes "<login>" or "<password>".
class CredentialMask {
 public:
  CredentialMask(const std::string& login, const std::string& password);
  std::string operator()(const std::string& text) const;

 private:
  std::vector<std::pair<std::string, std::string>> replacements_;
};

}  // namespace quorvel::check
