#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::check {

enum class OutputFormat { kText, kJson };

// What the check is asked to do. Texts are UTF-8, as the program reads its parameters.
struct CheckOptions {
  std::string scenario;                    // a scenario name, or a file when it has "/" or ".jss"
  std::optional<std::string> phone;        // as typed
  std::vector<std::string> message;        // the message words after the phone
  std::optional<std::string> messageFile;  // after "=": the message comes from this file
  bool noTransliteration = false;          // -T
  bool splitLongMessages = false;          // -B
  std::vector<std::string> pages;          // --page, one per piece in order
  std::optional<std::string> formPage;     // --form-page: the saved page that holds the form
  OutputFormat format = OutputFormat::kText;
};

struct CheckCommandLine {
  enum class Action { kCheck, kUsage, kVersion, kWrong };
  Action action = Action::kCheck;
  CheckOptions options;
  std::string error;  // for kWrong: what is wrong with the command line
};

// Reads the parameters (parameter 0 is the program): options first or between the scenario
// and the phone (-T, -B, --page FILE or --page=FILE, --form-page FILE or
// --form-page=FILE, --json, -h/--help, --version, "--" ends
// them), then the scenario, the phone and the message words, or "=" and a message file name.
CheckCommandLine ReadCheckCommandLine(const std::vector<std::string>& parameters);

// The usage text (UTF-8).
const char* CheckUsageText();

}  // namespace quorvel::check
