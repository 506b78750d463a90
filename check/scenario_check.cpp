/*
 * Runs a scenario check. A Checker reads the stored settings, finds the scenario file, then loads
 * it in a scratch Session to probe the protocol functions' types, the help text and the piece
 * lengths. It builds the message, transliterated unless that is turned off, and sends its pieces
 * through a second, fresh Session, recording each piece's events, boxes and answers. Finally it
 * replays the first piece's request calls in the scratch Session to find globals that a reload
 * resets. Any problem raised before the sends end stops Run, and RunCheck then skips JudgeCheck.
 */
#include "check/scenario_check.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "browser/form_match.h"
#include "browser/navigation.h"
#include "check/check_session.h"
#include "check/check_verdict.h"
#include "root/root_object.h"
#include "run/message.h"
#include "run/message_pieces.h"
#include "run/piece_loop.h"
#include "run/scenario_file.h"
#include "run/stored_settings.h"
#include "scenario/qml_script_engine.h"
#include "scenario/script_host.h"
#include "scenario/send_protocol.h"
#include "support/base/text_utils.h"
#include "support/error.h"
#include "support/text_codec.h"
#include "support/transliteration.h"

namespace quorvel::check {
namespace {

using nlohmann::json;

// This order is the order of r_.functions. The names are joined with commas for the single "types"
// probe.
const char* const kProtocolFunctions[] = {"Help",       "MaxLength",   "Request",   "Referer",
                                          "Header",     "TypeRequest", "FormItems", "Data",
                                          "ResultHTML", "Timeout"};

// A slash or a ".jss" ending, in any case, means the argument is a path used as given. "demo.JSS"
// is a path, while "demo" is searched for. A name of ".jss" alone is not enough.
bool IsScenarioPath(const std::string& argument) {
  return argument.find('/') != std::string::npos ||
         (argument.size() > 4 &&
          EqualsIgnoringAsciiCase(argument.substr(argument.size() - 4), ".jss"));
}

// The file name without folder and ".jss", as the result entry of the log would name it.
std::string ScenarioNameOfPath(const std::string& path) {
  // Without a slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole name is kept.
  // For example, "dir/a.jss" becomes "a".
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.size() > 4 && EqualsIgnoringAsciiCase(name.substr(name.size() - 4), ".jss")) {
    name.resize(name.size() - 4);
  }
  return name;
}

// Holds references to the options, the environment and the report, and fills the report step by
// step as Run goes.
class Checker {
 public:
  Checker(const CheckOptions& options, const CheckEnvironment& env, CheckReport& report)
      : options_(options), env_(env), r_(report) {}

  // Runs what quorvel would run; false when the check stopped before the sends had run, with
  // the problem that stopped it in the report.
  bool Run() {
    // The settings are read first: FindScenario searches the stored scenario folder, and both
    // sessions are built from stored_.
    ReadSettings();
    if (!FindScenario()) return false;
    if (!LoadScratch()) return false;
    BuildMessage();
    // BuildMessage returns nothing, so an unreadable message file is seen only as a recorded
    // problem.
    if (!r_.problems.empty()) return false;
    if (!RunSends()) return false;
    CheckGlobals();
    return true;
  }

 private:
  void Problem(const std::string& text) {
    // insert(...).second is false for text already seen, so each problem is listed once, in the
    // order it first occurred.
    if (problemsSeen_.insert(text).second) r_.problems.push_back(text);
  }
  void Warning(const std::string& text) {
    if (warningsSeen_.insert(text).second) r_.warnings.push_back(text);
  }

  void ReadSettings() {
    // Without a store, stored_ and the report's settings fields keep their default values.
    if (env_.store == nullptr) return;
    StoredSettingsReadout readout = ReadStoredSettings(*env_.store, false);
    stored_ = readout.values;
    r_.settingsProblem = readout.problem;
    if (!readout.problem.empty()) {
      Warning("The stored settings cannot be read (" + readout.problem +
              "): the check goes on without login, password and scenario folder.");
    }
    r_.scenarioDirectory = stored_.scenarioDirectory;
    r_.login = stored_.login;
    r_.password = stored_.password;
    r_.runTimeLimitSeconds = stored_.runTimeLimitSeconds;
  }

  bool FindScenario() {
    r_.argument = options_.scenario;
    if (IsScenarioPath(options_.scenario)) {
      r_.path = options_.scenario;
      // A path argument counts as found only when it names a regular file.
      r_.found = RegularFileExists(r_.path);
      scenarioName_ = ScenarioNameOfPath(r_.path);
    } else {
      // The search looks in the current folder and the stored scenario folder. Here the scenario
      // name is the argument unchanged.
      ScenarioFileSearch search = ResolveScenarioFile(options_.scenario, env_.currentFolder,
                                                      stored_.scenarioDirectory, RegularFileExists);
      r_.path = search.path;
      r_.found = search.found;
      scenarioName_ = options_.scenario;
    }
    if (!r_.found) {
      // The problem quotes the text quorvel itself shows for a missing scenario file.
      Problem("The scenario file was found nowhere; quorvel would show \"" +
              std::string("Отсутствует файл скрипта: ") + r_.path + "\".");
      return false;
    }
    try {
      // Only the encoding is kept. A read failure becomes the problem text.
      r_.encoding = ReadScenarioFile(r_.path).encoding;
    } catch (const Error& failure) {
      Problem(failure.what());
      return false;
    }
    return true;
  }

  // The scenario's first load, its functions, its help and piece lengths, in an engine of
  // their own, so that the engine that replays the send starts as fresh as quorvel's.
  bool LoadScratch() {
    RunState state;
    state.scenarioName = scenarioName_;
    state.scenarioFile = r_.path;
    ErrorOr<std::unique_ptr<Session>> scratch = Session::Create(RunSettings{}, stored_, state);
    if (!scratch) {
      Problem(scratch.Reason());
      return false;
    }
    scratch_ = scratch.ReleaseValue();
    try {
      // A ScriptError keeps its structured failure in loadFailure as well as the place text. Any
      // other Error gives only its message.
      scratch_->Host().LoadCodeFromFile(r_.path);
    } catch (const ScriptError& failure) {
      r_.loadFailure = failure.failure();
      Problem(FailurePlace(failure.failure()));
      return false;
    } catch (const Error& failure) {
      Problem(failure.what());
      return false;
    }

    std::string names;
    for (const char* name : kProtocolFunctions)
      names += (names.empty() ? "" : ",") + std::string(name);
    // When the probe's answer is not an object, every function is listed as "undefined". A name
    // missing from the object also defaults to "undefined".
    json types = scratch_->Probe("types", names);
    for (const char* name : kProtocolFunctions) {
      FunctionEntry entry;
      entry.name = name;
      entry.type = types.is_object() ? types.value(name, std::string("undefined")) : "undefined";
      r_.functions.push_back(entry);
    }

    ScenarioOperations& ops = scratch_->Operations();
    // Counting the events first lets LastCall look only at events added by this call.
    size_t before = scratch_->Trace().events.size();
    // The help text is read off the trace; the answer itself is not needed here.
    ErrorOr<std::string> help = ops.HelpText(scratch_->Context());
    (void)help;
    r_.helpCall = scratch_->LastCall("Help", before);
    if (r_.helpCall && r_.helpCall->answer) {
      try {
        r_.help = ValueToText(*r_.helpCall->answer);
      } catch (const Error&) {
        // A null answer is no help text: the report says "Help: none", where quorvel
        // shows its own box instead.
      }
    }
    // Index 0 is with transliteration and 1 is without, matching maxLength and maxLengthCall. Only
    // the scratch session's setting is changed.
    for (int plain = 0; plain < 2; ++plain) {
      scratch_->Settings().noTransliteration = plain == 1;
      before = scratch_->Trace().events.size();
      r_.maxLength[plain] = ops.MaxPieceLength(scratch_->Context(), scratch_->Notices());
      r_.maxLengthCall[plain] = scratch_->LastCall("MaxLength", before);
    }
    return true;
  }

  void BuildMessage() {
    r_.noTransliteration = options_.noTransliteration;
    r_.splitLongMessages = options_.splitLongMessages;
    r_.phone = options_.phone.value_or(DefaultPhone());
    r_.phoneDefaulted = !options_.phone;
    std::string message;
    if (options_.messageFile) {
      MessageFile file = ReadMessageFile(*options_.messageFile);
      if (file.status != MessageFileStatus::Read) {
        Problem("The message file cannot be read; quorvel would show \"" +
                std::string("Не существует файл: ") + *options_.messageFile + "\".");
        return;
      }
      message = MessageFromFileBytes(file.bytes);
    } else if (!options_.message.empty()) {
      message = JoinMessageWords(options_.message, 0);
    } else {
      // The default message is marked, so the report can say that none was given.
      message = JoinMessageWords({DefaultMessage()}, 0);
      r_.messageDefaulted = true;
    }
    r_.originalMessage = message;
    Transliterator transliterator;
    transliterator.SetOriginal(message);
    // originalMessage keeps the text before transliteration. message is what gets cut into pieces.
    if (!options_.noTransliteration) message = transliterator.Converted();
    r_.message = message;
  }

  bool RunSends() {
    RunSettings settings;
    settings.noTransliteration = options_.noTransliteration;
    settings.splitLongMessages = options_.splitLongMessages;
    RunState state;
    state.scenarioName = scenarioName_;
    state.scenarioFile = r_.path;
    // A new Session, so its engine has not run the scratch probes. It gets the options'
    // transliteration and splitting settings.
    ErrorOr<std::unique_ptr<Session>> session = Session::Create(settings, stored_, state);
    if (!session) {
      Problem(session.Reason());
      return false;
    }
    main_ = session.ReleaseValue();
    // The form page is attached before any send. formPage_ is declared before main_, so main_ is
    // destroyed first and the browser never outlives the page check.
    if (options_.formPage) {
      formPage_ = std::make_unique<FormPageCheck>(*options_.formPage);
      main_->Browser().UseFormPage(formPage_.get());
    }

    r_.pieceLength = main_->Operations().MaxPieceLength(main_->Context(), main_->Notices());
    std::vector<LoadedPage> pages;
    for (const std::string& file : options_.pages) pages.push_back(ReadPage(file));

    // Without splitting, only the first piece is sent and the rest stays in unsent.
    const PieceScope scope = r_.splitLongMessages ? PieceScope::All : PieceScope::FirstOnly;
    int32_t pauseCount = 0;
    bool failed = false;
    r_.unsent = SendPieces(
        r_.message, r_.pieceLength, scope,
        [&](int number, const std::string& piece) {
          // Piece numbers start at 1, so piece 1 uses pages[0]. Pieces beyond the given pages get
          // no page.
          const size_t index = static_cast<size_t>(number - 1);
          const LoadedPage* page = index < pages.size() ? &pages[index] : nullptr;
          PieceReport& report = SendPiece(number, piece, page, pauseCount);
          if (number == 1) r_.kind = report.kind;
          // quorvel reports a failed send and ends the run there.
          failed = report.result != 200;
          return failed ? AfterPiece::Stop : AfterPiece::GoOn;
        },
        kMaxPieces);
    // Set only when splitting was on and text was left over. Without splitting, unsent holds the
    // remainder anyway.
    r_.stoppedByFailure = failed && !r_.unsent.empty() && r_.splitLongMessages;
    // For example, 3 page files and 2 sent pieces give unusedPages = 1.
    if (options_.pages.size() > r_.pieces.size()) {
      r_.unusedPages = options_.pages.size() - r_.pieces.size();
    }
    return true;
  }

  // Sends one piece as quorvel would and reports what the scenario was asked and answered.
  PieceReport& SendPiece(int number, const std::string& piece, const LoadedPage* page,
                         int32_t& pauseCount) {
    // The report is added before the send so that BeginPiece can fill it while the browser works.
    PieceReport& report = r_.pieces.emplace_back();
    report.number = number;
    report.piece = piece;
    if (page != nullptr) report.page = page->record;
    main_->Browser().BeginPiece(report, page);
    // These sizes mark where this send's events and boxes begin, so that only the new ones are
    // copied below.
    const size_t firstEvent = main_->Trace().events.size();
    const size_t firstBox = main_->Boxes().size();
    SendOutcome outcome =
        main_->Operations().SendPiece(main_->Context(), r_.phone, piece, main_->Notices());
    const auto& events = main_->Trace().events;
    report.events.assign(events.begin() + static_cast<std::ptrdiff_t>(firstEvent), events.end());
    report.boxes.assign(main_->Boxes().begin() + static_cast<std::ptrdiff_t>(firstBox),
                        main_->Boxes().end());
    report.result = outcome.result;
    report.verdict = outcome.verdict;
    report.errorText = outcome.errorText;
    // A send that reports no pause keeps the previous piece's pause count.
    if (outcome.pauseCount) pauseCount = *outcome.pauseCount;
    report.pauseCount = pauseCount;
    ReadAnswers(report);
    return report;
  }

  // The answers of TypeRequest, FormItems and Timeout, as the report shows them.
  static void ReadAnswers(PieceReport& report) {
    for (const ScriptEvent& e : report.events) {
      // Only calls that returned an answer are read.
      if (e.kind != ScriptEvent::Kind::kCall || !e.answer) continue;
      try {
        if (e.name == "TypeRequest") {
          report.typeAnswer = ValueToText(*e.answer);
          std::string type = AsciiUpper(report.typeAnswer);
          // The answer is upper-cased, and anything other than GET or FORM counts as POST: "form"
          // gives "FORM", "put" gives "POST". kind stays empty when TypeRequest gave no answer.
          report.kind = type == "GET" || type == "FORM" ? type : "POST";
        }
        if (e.name == "FormItems") {
          report.formItemsText = ValueToText(*e.answer);
          report.formItems = PlanFormFill(*report.formItemsText);
        }
        if (e.name == "Timeout") report.timeoutAnswer = ValueToText(*e.answer);
      } catch (const Error&) {
        // A null answer has no text to show here; the send itself met the same answer, and
        // what came of it is in the piece's events and boxes.
      }
    }
  }

  // Replays the request calls of the first piece in the scratch engine and looks at the
  // globals they stored: those the load before ResultHTML sets again never reach it.
  void CheckGlobals() {
    // Without a sent piece there are no calls to replay.
    if (r_.pieces.empty()) return;
    try {
      Session& s = *scratch_;
      // The fresh load gives the baseline values of the globals.
      s.Host().LoadCodeFromFile(r_.path);
      json before = s.Probe("globals");
      for (const ScriptEvent& e : r_.pieces.front().events) {
        if (e.kind != ScriptEvent::Kind::kCall) continue;
        // Only request calls are replayed. The replay stops at the first call that failed in the
        // send.
        if (e.name == "ResultHTML" || e.name == "Timeout") continue;
        if (e.failure) break;
        s.Host().CallFunction(e.name, e.arguments);
      }
      json stored = s.Probe("globals");
      // The second reload shows what is left when ResultHTML runs.
      s.Host().LoadCodeFromFile(r_.path);
      json reloaded = s.Probe("globals");
      if (!before.is_object() || !stored.is_object() || !reloaded.is_object()) return;
      for (auto& [name, value] : stored.items()) {
        // A global unchanged from the load, or set back to the same value by the reload, is
        // skipped. For example, n is "0" after loading, "5" after the calls and "0" after
        // reloading, so it is reported with stored "5" and afterReload "0".
        if (before.contains(name) && before[name] == value) continue;
        if (reloaded.contains(name) && reloaded[name] == value) continue;
        WipedGlobal wiped;
        wiped.name = name;
        wiped.stored = value.get<std::string>();
        if (reloaded.contains(name)) wiped.afterReload = reloaded[name].get<std::string>();
        r_.wipedGlobals.push_back(wiped);
      }
    } catch (const std::exception&) {
      // A scenario that fails here has failed in the send already, where it is reported.
    }
  }

  // Only references are held, so the options, environment and report must outlive the Checker.
  const CheckOptions& options_;
  const CheckEnvironment& env_;
  CheckReport& r_;
  StoredSettings stored_;
  std::string scenarioName_;
  // The scratch session is kept after LoadScratch so that CheckGlobals can replay the calls in it.
  std::unique_ptr<Session> scratch_;
  std::unique_ptr<FormPageCheck> formPage_;
  std::unique_ptr<Session> main_;
  std::set<std::string> problemsSeen_;
  std::set<std::string> warningsSeen_;
};

}  // namespace

std::string DefaultPhone() { return "+79001234567"; }

std::string DefaultMessage() { return "Проверка сценария quorvel"; }

std::string NoPictureCodesText() { return "no picture codes in a check"; }

CheckReport RunCheck(const CheckOptions& options, const CheckEnvironment& environment) {
  CheckReport report;
  // JudgeCheck runs only when the sends ran. The report is returned either way, and its problems
  // set the exit status to 1.
  if (Checker(options, environment, report).Run()) JudgeCheck(options, report);
  return report;
}

}  // namespace quorvel::check
