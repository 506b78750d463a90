#include "app/run_sequence.h"

#include <exception>

#include "app/command_line.h"
#include "app/message.h"
#include "app/message_pieces.h"
#include "app/piece_loop.h"
#include "app/scenario_file.h"
#include "app/stored_settings.h"
#include "app/usage.h"
#include "browser/navigation.h"
#include "support/error.h"
#include "support/hang_up.h"
#include "support/qt_messages.h"
#include "support/secret_mask.h"
#include "support/text_codec.h"
#include "support/text_utils.h"
#include "support/ui_mode.h"

namespace quorvel {
namespace {

// The location tag of a failure that nothing in the run expected.

}  // namespace

RunFileSystem RunFileSystem::Real() { return {CurrentFolder, RegularFileExists, DirectoryExists}; }

RunSequence::RunSequence(MainWindow& window, std::vector<std::string> parameters,
                         RunFileSystem files)
    : window_(window), parameters_(std::move(parameters)), files_(std::move(files)) {
  if (parameters_.empty()) parameters_.emplace_back();
}

std::string RunSequence::FailureReport(const std::string& errorText) {
  std::string report = "Ошибка отправки сообщения!";
  if (!errorText.empty()) report += "\r\n" + errorText;
  return report;
}

int32_t RunSequence::Run() {
  // Whatever way the run ends, no status line stays behind, and Qt's messages no longer reach
  // the window.
  struct AtEnd {
    Progress& progress;
    ~AtEnd() {
      progress.Clear();
      SetQtMessageSink({});
    }
  } atEnd{window_.SendProgress()};
  RunState& state = window_.State();
  try {
    // Fewer than two parameters: nothing to do but show how to call the program.
    if (parameters_.size() - 1 < 2) {
      window_.Boxes().Show(UsageText(), MessageIcon::Information);
      return state.result;
    }
    ReadCommandLine();
    ReadAndDiagnoseStoredSettings();
    // Qt's own messages are diagnostics of the program's machinery: they go to the run log in
    // debug mode and nowhere else. Those of the start-up waited until the log was known.
    SetQtMessageSink([this](const std::string& entry) {
      if (window_.Settings().debugMode) window_.WriteLog(entry);
    });
    BuildMessage();
    state.errorText = "Неверная команда или отсутствует указание на файл скрипта.";
    if (!window_.Settings().scenarioNames.empty()) RunScenarioLoop();
    HangUpIfAsked();
    EndRunIfTimeLimitReached();
    ShowFinalReport();
    EndRunIfTimeLimitReached();
    return state.result;
  } catch (const RunEnded& ended) {
    return ended.status;
  } catch (const std::exception& failure) {
    // An unexpected failure ends the run with the result of this moment; the log keeps why.
    window_.WriteLog(TaggedText(LocationTag::UnexpectedFailure, failure.what()));
    return state.result;
  } catch (...) {
    window_.WriteLog(TaggedText(LocationTag::UnexpectedFailure, "An unknown failure ended the run."));
    return state.result;
  }
}

void RunSequence::EndRun(int32_t status) { throw RunEnded{status}; }

void RunSequence::EndRunIfTimeLimitReached() {
  if (window_.TimeLimitReached()) EndRun(0);
}

void RunSequence::ShowUnlessQuiet(const std::string& text, MessageIcon icon) {
  if (!window_.Settings().quiet) window_.Boxes().Show(text, icon);
}

void RunSequence::Diagnose(const std::string& text) {
  const RunSettings& settings = window_.Settings();
  if (settings.debugMode) window_.WriteLog(text);
  if (settings.debugMessages) window_.Boxes().Show(text, MessageIcon::Information);
}

void RunSequence::ReadCommandLine() {
  RunSettings& settings = window_.Settings();
  CommandLineServices services{window_.Store(), window_.Boxes(), files_.directoryExists,
                               window_.Filler()};
  phonePosition_ = ReadSwitches(parameters_, settings, services);
  TakePhone(parameters_, phonePosition_, settings);
  if (settings.noPhone && !settings.help) {
    ShowUnlessQuiet("Отсутствует номера телефона ", MessageIcon::Error);
    EndRun(0);
  }
}

void RunSequence::ReadAndDiagnoseStoredSettings() {
  const RunSettings& settings = window_.Settings();
  StoredSettingsReadout readout = ReadStoredSettings(window_.Store(), settings.proxyFlag);
  window_.Stored() = readout.values;
  if (!readout.problem.empty()) ShowUnlessQuiet(readout.problem, MessageIcon::Error);
  const StoredSettings& stored = window_.Stored();

  if (readout.keyOpened) {
    Diagnose("LOGFILE: " + stored.logFile);
  }
  if (settings.debugMode) {
    std::string commandLine = "Command Line: ";
    for (const std::string& parameter : WithPasswordsMasked(parameters_)) {
      commandLine += " " + parameter;
    }
    window_.WriteLog(commandLine);
  }
  Diagnose("Phone: " + settings.phone);
  if (readout.keyOpened) {
    Diagnose("ScriptPath: " + stored.scenarioDirectory);
    Diagnose("Login: " + stored.login);
  }
  if (readout.passwordRead) {
    std::string masked = "Password: " + MaskedPassword(stored.password);
    Diagnose(masked);
  }
  if (readout.waitRead) {
    std::string wait = "Wait Time: " + std::to_string(stored.runTimeLimitSeconds);
    Diagnose(wait);
  }
  if (settings.proxyFlag && readout.keyOpened) {
    Diagnose("Proxy User Name: " + stored.proxyUser);
  }
  if (settings.proxyFlag && readout.proxyPasswordRead) {
    std::string masked = "Proxy Password: " + MaskedPassword(stored.proxyPassword);
    Diagnose(masked);
  }
  // Asking for the version starts the browser, which only a run with diagnostics pays for; a
  // browser that cannot start has no version to show.
  if (settings.debugMode || settings.debugMessages) {
    try {
      std::string version = "IE Version: " + window_.CurrentBrowser().Version();
      Diagnose(version);
    } catch (const std::exception&) {
    }
  }
}

void RunSequence::BuildMessage() {
  RunSettings& settings = window_.Settings();
  const size_t count = parameters_.size() - 1;
  const size_t first = phonePosition_ + 1;
  std::string message;
  bool fromText = false;
  if (first <= count) {
    if (parameters_[first] == "=") {
      std::string name = MessageFileName(parameters_, first + 1);
      if (!name.empty()) {
        if (!MessageFileExists(name)) {
          ShowUnlessQuiet(std::string("Не существует файл: ") + name, MessageIcon::Error);
          EndRun(0);
        }
        Diagnose("Read File: " + name);
        MessageFile file = ReadMessageFile(name);
        if (file.status == MessageFileStatus::Missing) {
          ShowUnlessQuiet(std::string("Не существует файл: ") + name, MessageIcon::Error);
          EndRun(0);
        }
        if (file.status == MessageFileStatus::Unreadable) {
          ShowUnlessQuiet(std::string("Не удалось прочитать файл: ") + name + " (" + file.reason + ")",
                          MessageIcon::Error);
          EndRun(0);
        }
        message = MessageFromFileBytes(file.bytes);
      }
      fromText = true;
    } else {
      message = JoinMessageWords(parameters_, first);
      fromText = true;
    }
  }
  if (fromText) {
    Transliterator& transliterator = window_.Transliteration();
    transliterator.SetOriginal(message);
    if (!settings.noTransliteration) message = transliterator.Converted();
  }
  settings.message = message;
  Diagnose("Message: " + settings.message);
}

void RunSequence::RunScenarioLoop() {
  // A copy: a scenario step must not disturb the loop over the names.
  const std::vector<std::string> names = window_.Settings().scenarioNames;
  for (size_t i = 0; i < names.size(); ++i) {
    lastScenario_ = i + 1 == names.size();
    RunScenario(names[i]);
  }
}

void RunSequence::RunScenario(const std::string& name) {
  window_.State().scenarioName = name;
  ResolveCurrentScenarioFile();
  SendThroughScenario();
}

void RunSequence::SendThroughScenario() {
  const RunSettings& settings = window_.Settings();
  ScenarioOperations& scenario = window_.Scenario();

  if (!settings.quiet && settings.help) {
    Diagnose("Call Help JavaScript");
    scenario.ShowHelp();
    EndRunIfTimeLimitReached();
  }
  if (settings.noPhone) return;

  const int32_t maximumLength = scenario.MaxPieceLength();
  const PieceScope scope =
      settings.splitLongMessages && lastScenario_ ? PieceScope::All : PieceScope::FirstOnly;
  const int pieces = scope == PieceScope::All ? CountPieces(settings.message, maximumLength) : 1;
  SendPieces(settings.message, maximumLength, scope, [&](int number, const std::string& piece) {
    window_.SendProgress().Send(window_.State().scenarioName, number, pieces);
    OpenBrowser();
    return SendOnePiece(piece);
  });
}

AfterPiece RunSequence::SendOnePiece(const std::string& piece) {
  const RunSettings& settings = window_.Settings();
  RunState& state = window_.State();
  SendOutcome outcome = window_.Scenario().SendPiece(settings.phone, piece, settings.quiet);
  // Before anything else is done: the page of a failed send is what its author needs to see.
  window_.PageKeeper().AfterSend(outcome);
  EndRunIfTimeLimitReached();
  state.result = outcome.result;
  state.errorText = outcome.errorText;
  if (outcome.pauseCount) pauseCount_ = *outcome.pauseCount;
  if (state.result != 200) {
    if (settings.quiet) return AfterPiece::Stop;
    window_.Boxes().Show(FailureReport(state.errorText), MessageIcon::Error);
    EndRunIfTimeLimitReached();
    EndRun(state.result);
  }
  PauseAfterSend();
  EndRunIfTimeLimitReached();
  return AfterPiece::GoOn;
}

void RunSequence::OpenBrowser() {
  BrowserEnvironment& env = window_.BrowserEnv();
  try {
    // The proxy shapes the browser's start, so it goes to the browser with the start. Its
    // credentials answer the proxy's challenge; they never become part of an address.
    if (window_.Settings().proxyFlag && !window_.Settings().proxyAddress.empty()) {
      env.proxy = {window_.Settings().proxyAddress, window_.Stored().proxyUser,
                   window_.Stored().proxyPassword};
    }
    Browser& browser = window_.CurrentBrowser();
    if (window_.Settings().visibleWindow && !visibleWindowAsked_) {
      visibleWindowAsked_ = true;
      // Without a display the browser can only run headless; the run goes on regardless.
      if (!DisplayAvailable()) {
        ShowUnlessQuiet("Нет дисплея: окно браузера не будет показано (-V).",
                        MessageIcon::Information);
      }
      browser.SetVisible(true);
    }
    if (!browserOpened_) window_.SendProgress().Step(ProgressStep::StartingBrowser);
    StartBrowser(env);
    browserOpened_ = true;
  } catch (const std::exception& e) {
    window_.Boxes().Show(TaggedText(LocationTag::BrowserStart, e.what()), MessageIcon::Error);
    EndRun(0);
  }
}

void RunSequence::PauseAfterSend() {
  MessagePump& pump = window_.Pump();
  // Six rounds of 10 ms per unit; 64 bits so that a large answer cannot wrap around.
  int64_t rounds = int64_t{pauseCount_} * 6;
  if (rounds > 0) window_.SendProgress().Step(ProgressStep::Pausing);
  for (; rounds > 0 && !pump.QuitRequested(); --rounds) {
    pump.ProcessMessages();
    pump.Sleep(10);
  }
}

void RunSequence::HangUpIfAsked() {
  if (window_.State().result != 200 || !window_.Settings().hangUp) return;
  HangUp(HangUpContext{window_.Settings(), window_.Boxes(),
                       [this](const std::string& entry) { window_.WriteLog(entry); }});
}

void RunSequence::ResolveCurrentScenarioFile() {
  RunState& state = window_.State();
  ScenarioFileSearch search =
      ResolveScenarioFile(state.scenarioName, files_.currentFolder(),
                          window_.Stored().scenarioDirectory, files_.fileExists);
  if (!search.found) {
    ShowUnlessQuiet(std::string("Отсутствует файл скрипта: ") + search.path, MessageIcon::Error);
    EndRun(0);
  }
  state.scenarioFile = search.path;
  Diagnose("File Script: " + state.scenarioFile);
}

void RunSequence::ShowFinalReport() {
  const RunSettings& settings = window_.Settings();
  const RunState& state = window_.State();
  if (settings.help || settings.quiet) return;
  if (state.result == 200) {
    window_.Boxes().Show("Сообщение успешно отправлено!", MessageIcon::Information);
  } else {
    window_.Boxes().Show(FailureReport(state.errorText), MessageIcon::Error);
  }
}

}  // namespace quorvel
