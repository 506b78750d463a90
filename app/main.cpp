// The program's entry: builds the application object and the run root, runs once and ends
// the process with the run's exit status.

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_record.h"
#include "app/run_root.h"
#include "app/run_sequence.h"
#include "app/signal_record.h"
#include "app/terminal_progress.h"
#include "app/usage.h"
#include "root/server_registration.h"
#include "run/process_exit.h"
#include "run/process_parameters.h"
#include "support/error.h"
#include "support/qt_messages.h"
#include "support/ui_mode.h"
#include "ui/user_interface.h"

namespace {

int RunOnce(const std::vector<std::string>& parameters, quorvel::UiMode mode) {
  using namespace quorvel;
  RunRootParts parts = RunRootParts::Real(mode);
  parts.boxes->SetTitle(ApplicationTitle());
  ErrorOr<std::unique_ptr<RunRoot>> runRoot = RunRoot::Create(std::move(parts));
  if (!runRoot) {
    // Shown whatever the command line says: no switch has been read yet.
    std::unique_ptr<MessageBoxes> boxes = MakeMessageBoxes(mode);
    boxes->SetTitle(ApplicationTitle());
    const std::string reason = TaggedText(LocationTag::BrowserStart, runRoot.Reason());
    boxes->Show(reason, MessageIcon::Error);
    // Nothing was sent, and a later run may find what was missing (a browser, memory): the
    // caller that reads the record may try again.
    RunRecord record;
    record.Decide(PieceOutcome::kPassing, reason);
    RecordedEnd end = EndWithRecord(record, 0);
    if (end.writeFailure) boxes->Show(*end.writeFailure, MessageIcon::Error);
    return end.status;
  }
  RunSequence run(*runRoot.Value(), parameters);
  return run.Run();
}

}  // namespace

int main(int argc, char** argv) {
  // The parameters are taken before Qt sees them: Qt would remove arguments it knows (such as
  // -style or -display) that belong to the command line here.
  std::vector<std::string> parameters = quorvel::ParametersFromArgv(argc, argv);
  quorvel::AlsoReleaseAtEnd(quorvel::EraseProgressLine);
  quorvel::ArmSignalRecord();
  quorvel::EndProcessOnSignals();
  // --help and --version answer on standard output at once, as command-line programs do; no
  // browser, window or setting is touched. Every other command line keeps its grammar.
  switch (quorvel::ConventionalRequestOf(parameters)) {
    case quorvel::ConventionalRequest::kHelp:
      std::fputs(quorvel::UsageTextForTerminal().c_str(), stdout);
      std::fflush(stdout);
      quorvel::EndProcess(0);
    case quorvel::ConventionalRequest::kVersion:
      std::fputs(quorvel::VersionLine().c_str(), stdout);
      std::fflush(stdout);
      quorvel::EndProcess(0);
    case quorvel::ConventionalRequest::kNone:
      break;
  }
  // From here on Qt's own warnings never reach the terminal; the run logs them in debug mode.
  quorvel::InstallQtMessageHandler();

  // There is no object broker to register the root object with: registering and unregistering
  // succeed at once, before anything else happens.
  if (quorvel::IsServerRegistrationCommand(std::vector<std::string>(
          parameters.begin() + (parameters.empty() ? 0 : 1), parameters.end()))) {
    quorvel::EndProcess(0);
  }

  // From here on a terminating signal leaves a result record: nothing was tried yet.
  quorvel::PublishSignalRecord(quorvel::RunRecord{});

  quorvel::UiMode mode =
      quorvel::UsableUiMode(quorvel::UiModeFromEnvironment(), std::getenv("QUORVEL_UI"));
  static int qtArgc = 1;
  static char* qtArgv[] = {argv[0], nullptr};
  std::unique_ptr<QCoreApplication> application;
  if (mode == quorvel::UiMode::Desktop) {
    application = std::make_unique<QApplication>(qtArgc, qtArgv);
  } else {
    // Without a display no platform plugin is loaded at all.
    application = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
  }

  int status = RunOnce(parameters, mode);
  application.reset();
  quorvel::EndProcess(status);
}
