#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "run/piece_loop.h"
#include "support/message_boxes.h"

namespace quorvel {

// What the run needs from the machine besides the main window: the current folder and the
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
// scenarios and the final report. The main window has been created before; the caller frees
// it and ends the process with the status Run returns.
class RunSequence {
 public:
  // parameters: as ParametersFromArgv gives them (parameter 0 is the program path).
  RunSequence(MainWindow& window, std::vector<std::string> parameters,
              RunFileSystem files = RunFileSystem::Real());
  // Tests extend the loop through the protected hooks below.
  virtual ~RunSequence() = default;
  RunSequence(const RunSequence&) = delete;
  RunSequence& operator=(const RunSequence&) = delete;

  // Runs and returns the exit status. An unexpected failure ends the run with the result of
  // that moment (0 before the first send) and is written to the log. The run time limit ends
  // the run with status 0 at the end of the step in which it passed.
  int32_t Run();

  // The failure report: "Ошибка отправки сообщения!" and, when the error text is not empty,
  // CR LF and the error text.
  static std::string FailureReport(const std::string& errorText);

 protected:
  // The loop over the scenario names, in the order given.
  virtual void RunScenarioLoop();

  // One scenario name: makes it current, resolves its file (a file found nowhere ends the run
  // with status 0), writes the "File Script: " diagnostics and sends through it.
  virtual void RunScenario(const std::string& name);

  // Shows the scenario's help with -H, then sends the message piece by piece through the
  // current scenario file: only the first piece, unless -B is set and this is the last
  // scenario named. A failed send ends the run unless quiet mode is on.
  virtual void SendThroughScenario();

  // Sends one piece through the current scenario file and records its outcome as the run's
  // result and error text. A failed send ends the run with a failure report, unless quiet mode
  // is on; then the scenario stops sending. A sent piece is followed by the pause the scenario
  // asked for. The page of a failed send is kept first (see FailedPageKeeper).
  AfterPiece SendOnePiece(const std::string& piece);

  // Makes sure the browser runs before the first piece is sent; a browser that cannot be
  // started ends the run like a main window that cannot be created.
  void OpenBrowser();

  // After a piece was accepted: processes messages and sleeps as long as the scenario last
  // asked.
  void PauseAfterSend();

  // Resolves the current scenario name to a file and makes it the current scenario file. When
  // the file is found nowhere, shows "Отсутствует файл скрипта: " with the last path tried
  // (unless quiet) and ends the run with status 0.
  void ResolveCurrentScenarioFile();

  // Writes a diagnostic: to the log in debug mode, and in a box (in every mode) with debug
  // messages.
  void Diagnose(const std::string& text);

  // Shows a box of the front end unless quiet mode is on.
  void ShowUnlessQuiet(const std::string& text, MessageIcon icon);

  // Ends the run at once with this exit status; Run returns it.
  [[noreturn]] void EndRun(int32_t status);
  // Ends the run with status 0 once its time limit has passed, doing nothing more.
  void EndRunIfTimeLimitReached();

  MainWindow& window_;
  std::vector<std::string> parameters_;
  RunFileSystem files_;

 private:
  struct RunEnded {
    int32_t status;
  };

  void ReadCommandLine();
  void ReadAndDiagnoseStoredSettings();
  void BuildMessage();
  void ShowFinalReport();

  void HangUpIfAsked();

  size_t phonePosition_ = 0;
  bool lastScenario_ = false;  // the scenario being run is the last one named
  bool visibleWindowAsked_ = false;
  bool browserOpened_ = false;  // the first opening starts the browser process
  int32_t pauseCount_ = 0;      // the newest pause a scenario asked for
};

}  // namespace quorvel
