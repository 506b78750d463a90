#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run_notices.h"
#include "app/run_record.h"
#include "app/run_root.h"
#include "app/scenario_sender.h"

namespace quorvel {

// What the run needs from the machine besides the run root: the current folder and the
// checks for files and folders. Tests may point them at a folder of
// their own.
struct RunFileSystem {
  std::function<std::string()> currentFolder;
  std::function<bool(const std::string&)> fileExists;
  std::function<bool(const std::string&)> directoryExists;

  static RunFileSystem Real();
};

// One run from the reading of the command line to the exit status: the switches and stored
// settings, the phone, the diagnostics of debug mode, the message, the loop over the named
// scenarios and the final report. The run root has been created before; the caller frees
// it and ends the process with the status Run returns.
//
// Each step gives how the run ends when it ends there (RunEnd), or none to let the run go on;
// nothing ends the run by raising.
class RunSequence {
 public:
  // parameters: as ParametersFromArgv gives them (parameter 0 is the program path). The sends
  // through each scenario are the run root's (RealScenarioSender).
  RunSequence(RunRoot& run, std::vector<std::string> parameters,
              RunFileSystem files = RunFileSystem::Real());
  // The same with the sends through each scenario handed in; `sender` must outlive the run.
  RunSequence(RunRoot& run, std::vector<std::string> parameters, RunFileSystem files,
              ScenarioSender& sender);
  RunSequence(const RunSequence&) = delete;
  RunSequence& operator=(const RunSequence&) = delete;

  // Runs and returns the exit status. An unexpected failure ends the run with the result of
  // that moment (0 before the first send) and is written to the log. The run time limit ends
  // the run with status 0 at the end of the step in which it passed.
  int32_t Run();

  // The failure report: "Ошибка отправки сообщения!" and, when the error text is not empty,
  // CR LF and the error text.
  static std::string FailureReport(const std::string& errorText);
  // What the run says of a switch it does not know and skips: "Неизвестный ключ -X пропущен.".
  static std::string UnknownSwitchNote(const std::string& typed);

 private:
  // The steps of Run, from the command line to the final report.
  int32_t RunSteps();
  // Ends the run for a reason no retry can change (usage, a missing file): status 0.
  RunEnd EndLasting(const std::string& reason);
  // Decides the run's outcome from what its steps left, when none of them has; writes the
  // record (QUORVEL_RESULT_FILE) and gives the exit status the caller asked for
  // (QUORVEL_EXIT_STATUS).
  int32_t Finish(int32_t status);
  std::optional<RunEnd> ReadCommandLine();
  void ReadAndDiagnoseStoredSettings();
  std::optional<RunEnd> BuildMessage();
  // Makes the record the one a terminating signal leaves; until a scenario begins to send, it
  // holds the whole message (once built) as unsent.
  void PublishForSignal();
  // The loop over the scenario names, in the order given.
  std::optional<RunEnd> RunScenarioLoop();
  // One scenario name: makes it current, resolves its file (a file found nowhere ends the run
  // with status 0), writes the "File Script: " diagnostics and sends through it.
  std::optional<RunEnd> RunScenario(const std::string& name, PieceScope scope);
  // Resolves the current scenario name to a file and makes it the current scenario file. When
  // the file is found nowhere, shows "Отсутствует файл скрипта: " with the last path tried
  // (unless quiet) and ends the run with status 0.
  std::optional<RunEnd> ResolveCurrentScenarioFile();
  void HangUpIfAsked();
  void ShowFinalReport();

  RunRoot& run_;
  std::vector<std::string> parameters_;
  RunFileSystem files_;
  RunNotices& notices_;  // the run root's
  RunRecord record_;
  std::unique_ptr<ScenarioSender> ownSender_;  // the run root's, unless one was handed in
  ScenarioSender* sender_ = nullptr;
  size_t phonePosition_ = 0;
};

}  // namespace quorvel
