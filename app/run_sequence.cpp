#include "app/run_sequence.h"

#include <exception>

#include "app/command_line.h"
#include "app/hang_up.h"
#include "app/real_scenario_sender.h"
#include "app/signal_record.h"
#include "app/usage.h"
#include "browser/navigation.h"
#include "run/message.h"
#include "run/scenario_file.h"
#include "run/stored_settings.h"
#include "support/base/text_utils.h"
#include "support/error.h"
#include "support/qt_messages.h"
#include "support/secret_mask.h"
#include "support/text_codec.h"

namespace quorvel {

RunFileSystem RunFileSystem::Real() { return {CurrentFolder, RegularFileExists, DirectoryExists}; }

RunSequence::RunSequence(RunRoot& run, std::vector<std::string> parameters, RunFileSystem files)
    : run_(run),
      parameters_(std::move(parameters)),
      files_(std::move(files)),
      notices_(run.Notices()),
      ownSender_(std::make_unique<RealScenarioSender>(run, notices_, record_)),
      sender_(ownSender_.get()) {
  if (parameters_.empty()) parameters_.emplace_back();
}

RunSequence::RunSequence(RunRoot& run, std::vector<std::string> parameters, RunFileSystem files,
                         ScenarioSender& sender)
    : run_(run),
      parameters_(std::move(parameters)),
      files_(std::move(files)),
      notices_(run.Notices()),
      sender_(&sender) {
  if (parameters_.empty()) parameters_.emplace_back();
}

std::string RunSequence::UnknownSwitchNote(const std::string& typed) {
  return "Неизвестный ключ " + typed + " пропущен.";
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
  } atEnd{run_.SendProgress()};
  int32_t status = 0;
  try {
    status = RunSteps();
  } catch (const std::exception& failure) {
    // An unexpected failure ends the run with the result of this moment; the log keeps why.
    const std::string reason = TaggedText(LocationTag::UnexpectedFailure, failure.what());
    run_.WriteLog(reason);
    record_.Decide(PieceOutcome::kUnknown, reason);
    status = run_.State().result;
  } catch (...) {
    const std::string reason =
        TaggedText(LocationTag::UnexpectedFailure, "An unknown failure ended the run.");
    run_.WriteLog(reason);
    record_.Decide(PieceOutcome::kUnknown, reason);
    status = run_.State().result;
  }
  return Finish(status);
}

RunEnd RunSequence::EndLasting(const std::string& reason) {
  record_.Decide(PieceOutcome::kLasting, reason);
  // A box may still show the reason: a signal that ends the run then says the same outcome.
  PublishForSignal();
  return RunEnd{0};
}

int32_t RunSequence::Finish(int32_t status) {
  const RunState& state = run_.State();
  const std::vector<PieceRecord>& pieces = record_.pieces;
  if (run_.TimeLimitReached()) {
    const std::string reason = "Автоматическое завершение программы после " +
                               std::to_string(run_.Stored().runTimeLimitSeconds) + " сек.";
    // A piece cut short keeps its own outcome: unknown once its request had left.
    if (!pieces.empty() && pieces.back().outcome != PieceOutcome::kSent) {
      record_.Decide(pieces.back().outcome, reason);
    } else if (pieces.empty() || !record_.unsent.empty()) {
      record_.Decide(PieceOutcome::kPassing, reason);
    } else {
      record_.Decide(PieceOutcome::kSent, "");
    }
  }
  if (!pieces.empty()) {
    // The last piece tried decides: a later scenario's send (quiet mode) replaces a failure.
    record_.Decide(pieces.back().outcome, pieces.back().reason);
  } else if (run_.Settings().scenarioNames.empty()) {
    record_.Decide(PieceOutcome::kLasting, state.errorText);
  } else {
    // Only help was asked for (-H without a phone): nothing was to be sent.
    record_.Decide(PieceOutcome::kSent, "");
  }
  if (record_.scenario.empty()) record_.scenario = state.scenarioName;
  // A signal that comes while the process ends says the same of the run.
  PublishSignalRecord(record_);
  RecordedEnd end = EndWithRecord(record_, status);
  if (end.writeFailure) {
    notices_.DebugNote(*end.writeFailure);
    notices_.ShowUnlessQuiet(*end.writeFailure, MessageIcon::Error);
  }
  status = end.status;
  return status;
}

int32_t RunSequence::RunSteps() {
  RunState& state = run_.State();
  // Fewer than two parameters: nothing to do but show how to call the program.
  if (parameters_.size() - 1 < 2) {
    notices_.Show(UsageText(), MessageIcon::Information);
    EndLasting("The command line names no phone and no message: the usage text was shown.");
    return state.result;
  }
  if (std::optional<RunEnd> end = ReadCommandLine()) return end->status;
  ReadAndDiagnoseStoredSettings();
  for (const std::string& unknown : UnknownSwitches(parameters_)) {
    notices_.Diagnose(UnknownSwitchNote(unknown));
  }
  // Qt's own messages are diagnostics of the program's machinery: they go to the run log in
  // debug mode and nowhere else. Those of the start-up waited until the log was known.
  SetQtMessageSink([this](const std::string& entry) { notices_.DebugNote(entry); });
  if (std::optional<RunEnd> end = BuildMessage()) return end->status;
  PublishForSignal();
  state.errorText = "Неверная команда или отсутствует указание на файл скрипта.";
  if (!run_.Settings().scenarioNames.empty()) {
    if (std::optional<RunEnd> end = RunScenarioLoop()) return end->status;
  }
  HangUpIfAsked();
  // The run time limit may pass in a box of the hang-up or in the final report: the run then
  // ends with status 0 and nothing more.
  if (run_.TimeLimitReached()) return 0;
  ShowFinalReport();
  if (run_.TimeLimitReached()) return 0;
  return state.result;
}

void RunSequence::PublishForSignal() {
  if (!record_.scenario.empty()) {
    PublishSignalRecord(record_);
    return;
  }
  // Until a scenario begins to send, the whole message is what a caller has to send again.
  RunRecord beforeSending = record_;
  beforeSending.scenario = run_.State().scenarioName;
  beforeSending.unsent = AsMessageText(run_.Settings().message);
  beforeSending.nextPieceNumber = FirstPieceNumber();
  PublishSignalRecord(beforeSending);
}

std::optional<RunEnd> RunSequence::ReadCommandLine() {
  RunSettings& settings = run_.Settings();
  CommandLineServices services{run_.Store(), run_.Boxes(), files_.directoryExists, run_.Filler()};
  phonePosition_ = ReadSwitches(parameters_, settings, services);
  TakePhone(parameters_, phonePosition_, settings);
  // A switch the program does not know is skipped, as the grammar says, but not without a word:
  // a mistyped switch would otherwise change the run unseen. The log hears of it once it is known.
  for (const std::string& unknown : UnknownSwitches(parameters_)) {
    notices_.PrintUnlessQuiet(UnknownSwitchNote(unknown));
  }
  record_.phone = settings.phone;
  PublishForSignal();
  if (settings.noPhone && !settings.help) {
    notices_.ShowUnlessQuiet("Отсутствует номера телефона ", MessageIcon::Error);
    return EndLasting("Отсутствует номера телефона");
  }
  return std::nullopt;
}

void RunSequence::ReadAndDiagnoseStoredSettings() {
  const RunSettings& settings = run_.Settings();
  StoredSettingsReadout readout = ReadStoredSettings(run_.Store(), settings.proxyFlag);
  run_.Stored() = readout.values;
  if (!readout.problem.empty()) notices_.ShowUnlessQuiet(readout.problem, MessageIcon::Error);
  const StoredSettings& stored = run_.Stored();

  if (readout.keyOpened) {
    notices_.Diagnose("LOGFILE: " + stored.logFile);
  }
  std::string commandLine = "Command Line: ";
  for (const std::string& parameter : WithPasswordsMasked(parameters_)) {
    commandLine += " " + parameter;
  }
  notices_.DebugNote(commandLine);
  notices_.Diagnose("Phone: " + settings.phone);
  if (readout.keyOpened) {
    notices_.Diagnose("ScriptPath: " + stored.scenarioDirectory);
    notices_.Diagnose("Login: " + stored.login);
  }
  if (readout.passwordRead) {
    notices_.Diagnose("Password: " + MaskedPassword(stored.password));
  }
  if (readout.waitRead) {
    notices_.Diagnose("Wait Time: " + std::to_string(stored.runTimeLimitSeconds));
  }
  if (settings.proxyFlag && readout.keyOpened) {
    notices_.Diagnose("Proxy User Name: " + stored.proxyUser);
  }
  if (settings.proxyFlag && readout.proxyPasswordRead) {
    notices_.Diagnose("Proxy Password: " + MaskedPassword(stored.proxyPassword));
  }
  // Asking for the version starts the browser, which only a run with diagnostics pays for; a
  // browser that cannot start has no version to show.
  if (settings.debugMode || settings.debugMessages) {
    try {
      std::string version = "IE Version: " + run_.CurrentBrowser().Version();
      notices_.Diagnose(version);
    } catch (const std::exception&) {
      // No version line: the browser's failure to start is reported where the first send
      // starts it.
    }
  }
}

std::optional<RunEnd> RunSequence::BuildMessage() {
  RunSettings& settings = run_.Settings();
  const size_t count = parameters_.size() - 1;
  const size_t first = phonePosition_ + 1;
  std::string message;
  bool fromText = false;
  if (first <= count) {
    if (parameters_[first] == "=") {
      std::string name = MessageFileName(parameters_, first + 1);
      if (!name.empty()) {
        if (!MessageFileExists(name)) {
          notices_.ShowUnlessQuiet(std::string("Не существует файл: ") + name, MessageIcon::Error);
          return EndLasting(std::string("Не существует файл: ") + name);
        }
        notices_.Diagnose("Read File: " + name);
        MessageFile file = ReadMessageFile(name);
        if (file.status == MessageFileStatus::Missing) {
          notices_.ShowUnlessQuiet(std::string("Не существует файл: ") + name, MessageIcon::Error);
          return EndLasting(std::string("Не существует файл: ") + name);
        }
        if (file.status == MessageFileStatus::Unreadable) {
          const std::string text =
              std::string("Не удалось прочитать файл: ") + name + " (" + file.reason + ")";
          notices_.ShowUnlessQuiet(text, MessageIcon::Error);
          return EndLasting(text);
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
    Transliterator& transliterator = run_.Transliteration();
    transliterator.SetOriginal(message);
    if (!settings.noTransliteration) message = transliterator.Converted();
  }
  settings.message = message;
  notices_.Diagnose("Message: " + settings.message);
  return std::nullopt;
}

std::optional<RunEnd> RunSequence::RunScenarioLoop() {
  const RunSettings& settings = run_.Settings();
  // A copy: a scenario step must not disturb the loop over the names.
  const std::vector<std::string> names = settings.scenarioNames;
  for (size_t i = 0; i < names.size(); ++i) {
    // Only the last scenario named sends every piece, and only with -B.
    const bool last = i + 1 == names.size();
    const PieceScope scope =
        settings.splitLongMessages && last ? PieceScope::All : PieceScope::FirstOnly;
    if (std::optional<RunEnd> end = RunScenario(names[i], scope)) return end;
  }
  return std::nullopt;
}

std::optional<RunEnd> RunSequence::RunScenario(const std::string& name, PieceScope scope) {
  run_.State().scenarioName = name;
  if (std::optional<RunEnd> end = ResolveCurrentScenarioFile()) return end;
  return sender_->SendThroughScenario(scope);
}

std::optional<RunEnd> RunSequence::ResolveCurrentScenarioFile() {
  RunState& state = run_.State();
  ScenarioFileSearch search =
      ResolveScenarioFile(state.scenarioName, files_.currentFolder(),
                          run_.Stored().scenarioDirectory, files_.fileExists);
  if (!search.found) {
    notices_.ShowUnlessQuiet(std::string("Отсутствует файл скрипта: ") + search.path,
                             MessageIcon::Error);
    return EndLasting(std::string("Отсутствует файл скрипта: ") + search.path);
  }
  state.scenarioFile = search.path;
  PublishForSignal();
  notices_.Diagnose("File Script: " + state.scenarioFile);
  return std::nullopt;
}

void RunSequence::HangUpIfAsked() {
  if (run_.State().result != 200 || !run_.Settings().hangUp) return;
  HangUp(notices_);
}

void RunSequence::ShowFinalReport() {
  const RunSettings& settings = run_.Settings();
  const RunState& state = run_.State();
  if (settings.help || settings.quiet) return;
  if (state.result == 200) {
    notices_.Show("Сообщение успешно отправлено!", MessageIcon::Information);
  } else {
    notices_.Show(FailureReport(state.errorText), MessageIcon::Error);
  }
}

}  // namespace quorvel
