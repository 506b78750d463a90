// quorvel-check: tries a scenario the way quorvel would run it, without a browser and without
// sending anything, and reports what it found.

#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "check/check_command_line.h"
#include "check/check_report.h"
#include "check/scenario_check.h"
#include "run/file_settings_store.h"
#include "run/process_exit.h"
#include "run/process_parameters.h"
#include "run/scenario_file.h"
#include "support/text_codec.h"

namespace {

constexpr int kWrongCommandLine = 2;

void Print(std::FILE* stream, const std::string& utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  using namespace quorvel::check;
  std::vector<std::string> parameters = ParametersFromArgv(argc, argv);
  CheckCommandLine command = ReadCheckCommandLine(parameters);
  switch (command.action) {
    case CheckCommandLine::Action::kUsage:
      Print(stdout, CheckUsageText());
      return 0;
    case CheckCommandLine::Action::kVersion:
      Print(stdout, std::string("quorvel-check ") + QUORVEL_VERSION_TEXT + "\n");
      return 0;
    case CheckCommandLine::Action::kWrong:
      Print(stderr, "quorvel-check: " + command.error + "\n\n" + CheckUsageText());
      return kWrongCommandLine;
    case CheckCommandLine::Action::kCheck:
      break;
  }

  // A browser that shows the form's page ends with the check, also on a signal.
  EndProcessOnSignals();
  // The script engine needs the application object; nothing here shows a window.
  static int qtArgc = 1;
  static char* qtArgv[] = {argv[0], nullptr};
  QCoreApplication application(qtArgc, qtArgv);

  // Read only: the check stores nothing.
  FileSettingsStore store(DefaultSettingsPath());
  CheckEnvironment environment{CurrentFolder(), &store};
  CheckReport report = RunCheck(command.options, environment);
  Print(stdout,
        command.options.format == OutputFormat::kJson ? ReportJson(report) : ReportText(report));
  return report.ExitStatus();
}
