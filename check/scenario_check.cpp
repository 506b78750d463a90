#include "check/scenario_check.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "app/message.h"
#include "app/message_pieces.h"
#include "app/piece_loop.h"
#include "app/scenario_file.h"
#include "app/stored_settings.h"
#include "browser/form_match.h"
#include "browser/navigation.h"
#include "check/check_session.h"
#include "root/root_object.h"
#include "scenario/qjs_script_engine.h"
#include "scenario/script_host.h"
#include "scenario/send_protocol.h"
#include "support/error.h"
#include "support/text_codec.h"
#include "support/text_utils.h"
#include "support/transliteration.h"

namespace quorvel::check {
namespace {

using nlohmann::json;

// A message cut into more pieces than this is shown up to here.
constexpr int kMaxPieces = 100;

const char* const kProtocolFunctions[] = {"Help",       "MaxLength",   "Request",   "Referer",
                                          "Header",     "TypeRequest", "FormItems", "Data",
                                          "ResultHTML", "Timeout"};

bool IsScenarioPath(const std::string& argument) {
  return argument.find('/') != std::string::npos ||
         (argument.size() > 4 &&
          EqualsIgnoringAsciiCase(argument.substr(argument.size() - 4), ".jss"));
}

// The file name without folder and ".jss", as the result entry of the log would name it.
std::string ScenarioNameOfPath(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.size() > 4 && EqualsIgnoringAsciiCase(name.substr(name.size() - 4), ".jss")) {
    name.resize(name.size() - 4);
  }
  return name;
}

std::string FailurePlace(const ScriptFailure& failure) {
  if (failure.fileName.empty()) return failure.description;
  std::string place = failure.fileName;
  if (failure.line > 0) place += ":" + std::to_string(failure.line);
  return place + ": " + failure.description;
}

// The consequence quorvel draws from a missing protocol function.
std::string MissingConsequence(const std::string& name) {
  if (name == "ResultHTML") return "quorvel counts every page as sent.";
  if (name == "Timeout") {
    return "quorvel shows a QUORVEL(307) box after every send (the send's result stands).";
  }
  if (name == "FormItems")
    return "every send fails with QUORVEL(307) once the form page is loaded.";
  if (name == "Help") return "quorvel -H shows QUORVEL(223) instead of a help text.";
  if (name == "MaxLength") return "pieces are at most 160 characters.";
  return "every send fails with QUORVEL(307) before any request is made (result -1).";
}

class Checker {
 public:
  Checker(const CheckOptions& options, const CheckEnvironment& env, CheckReport& report)
      : options_(options), env_(env), r_(report) {}

  void Run() {
    ReadSettings();
    if (!FindScenario()) return;
    if (!LoadScratch()) return;
    BuildMessage();
    if (!r_.problems.empty()) return;
    RunSends();
    CheckGlobals();
    Conclude();
  }

 private:
  void Problem(const std::string& text) {
    if (problemsSeen_.insert(text).second) r_.problems.push_back(text);
  }
  void Warning(const std::string& text) {
    if (warningsSeen_.insert(text).second) r_.warnings.push_back(text);
  }

  void ReadSettings() {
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
      r_.found = RegularFileExists(r_.path);
      scenarioName_ = ScenarioNameOfPath(r_.path);
    } else {
      ScenarioFileSearch search = ResolveScenarioFile(options_.scenario, env_.currentFolder,
                                                      stored_.scenarioDirectory, RegularFileExists);
      r_.path = search.path;
      r_.found = search.found;
      scenarioName_ = options_.scenario;
    }
    if (!r_.found) {
      Problem("The scenario file was found nowhere; quorvel would show \"" +
              std::string("Отсутствует файл скрипта: ") + r_.path + "\".");
      return false;
    }
    try {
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
    scratch_ = std::make_unique<Session>(RunSettings{}, stored_, state);
    try {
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
    json types = scratch_->Probe("types", names);
    for (const char* name : kProtocolFunctions) {
      FunctionEntry entry;
      entry.name = name;
      entry.type = types.is_object() ? types.value(name, std::string("undefined")) : "undefined";
      r_.functions.push_back(entry);
    }

    ScenarioOperations& ops = scratch_->Operations();
    size_t before = scratch_->Trace().events.size();
    // The help text is read off the trace; the answer itself is not needed here.
    ErrorOr<std::string> help = ops.HelpText(scratch_->Context());
    (void)help;
    r_.helpCall = scratch_->LastCall("Help", before);
    if (r_.helpCall && r_.helpCall->answer) {
      try {
        r_.help = ValueToText(*r_.helpCall->answer);
      } catch (const Error&) {
      }
    }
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
      message = JoinMessageWords({DefaultMessage()}, 0);
      r_.messageDefaulted = true;
    }
    r_.originalMessage = message;
    Transliterator transliterator;
    transliterator.SetOriginal(message);
    if (!options_.noTransliteration) message = transliterator.Converted();
    r_.message = message;
  }

  void RunSends() {
    RunSettings settings;
    settings.noTransliteration = options_.noTransliteration;
    settings.splitLongMessages = options_.splitLongMessages;
    RunState state;
    state.scenarioName = scenarioName_;
    state.scenarioFile = r_.path;
    main_ = std::make_unique<Session>(settings, stored_, state);
    if (options_.formPage) {
      formPage_ = std::make_unique<FormPageCheck>(*options_.formPage);
      main_->Browser().UseFormPage(formPage_.get());
    }

    r_.pieceLength = main_->Operations().MaxPieceLength(main_->Context(), main_->Notices());
    std::vector<LoadedPage> pages;
    for (const std::string& file : options_.pages) pages.push_back(ReadPage(file));

    const PieceScope scope = r_.splitLongMessages ? PieceScope::All : PieceScope::FirstOnly;
    int32_t pauseCount = 0;
    bool failed = false;
    r_.unsent = SendPieces(
        r_.message, r_.pieceLength, scope,
        [&](int number, const std::string& piece) {
          const size_t index = static_cast<size_t>(number - 1);
          const LoadedPage* page = index < pages.size() ? &pages[index] : nullptr;
          PieceReport& report = SendPiece(number, piece, page, pauseCount);
          if (number == 1) r_.kind = report.kind;
          // quorvel reports a failed send and ends the run there.
          failed = report.result != 200;
          return failed ? AfterPiece::Stop : AfterPiece::GoOn;
        },
        kMaxPieces);
    r_.stoppedByFailure = failed && !r_.unsent.empty() && r_.splitLongMessages;
    if (options_.pages.size() > r_.pieces.size()) {
      r_.unusedPages = options_.pages.size() - r_.pieces.size();
    }
  }

  // Sends one piece as quorvel would and reports what the scenario was asked and answered.
  PieceReport& SendPiece(int number, const std::string& piece, const LoadedPage* page,
                         int32_t& pauseCount) {
    PieceReport& report = r_.pieces.emplace_back();
    report.number = number;
    report.piece = piece;
    if (page != nullptr) report.page = page->record;
    main_->Browser().BeginPiece(report, page);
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
    if (outcome.pauseCount) pauseCount = *outcome.pauseCount;
    report.pauseCount = pauseCount;
    ReadAnswers(report);
    return report;
  }

  // The answers of TypeRequest, FormItems and Timeout, as the report shows them.
  static void ReadAnswers(PieceReport& report) {
    for (const ScriptEvent& e : report.events) {
      if (e.kind != ScriptEvent::Kind::kCall || !e.answer) continue;
      try {
        if (e.name == "TypeRequest") {
          report.typeAnswer = ValueToText(*e.answer);
          std::string type = AsciiUpper(report.typeAnswer);
          report.kind = type == "GET" || type == "FORM" ? type : "POST";
        }
        if (e.name == "FormItems") {
          report.formItemsText = ValueToText(*e.answer);
          report.formItems = PlanFormFill(*report.formItemsText);
        }
        if (e.name == "Timeout") report.timeoutAnswer = ValueToText(*e.answer);
      } catch (const Error&) {
      }
    }
  }

  // Replays the request calls of the first piece in the scratch engine and looks at the
  // globals they stored: those the load before ResultHTML sets again never reach it.
  void CheckGlobals() {
    if (r_.pieces.empty()) return;
    try {
      Session& s = *scratch_;
      s.Host().LoadCodeFromFile(r_.path);
      json before = s.Probe("globals");
      for (const ScriptEvent& e : r_.pieces.front().events) {
        if (e.kind != ScriptEvent::Kind::kCall) continue;
        if (e.name == "ResultHTML" || e.name == "Timeout") continue;
        if (e.failure) break;
        s.Host().CallFunction(e.name, e.arguments);
      }
      json stored = s.Probe("globals");
      s.Host().LoadCodeFromFile(r_.path);
      json reloaded = s.Probe("globals");
      if (!before.is_object() || !stored.is_object() || !reloaded.is_object()) return;
      for (auto& [name, value] : stored.items()) {
        if (before.contains(name) && before[name] == value) continue;
        if (reloaded.contains(name) && reloaded[name] == value) continue;
        WipedGlobal wiped;
        wiped.name = name;
        wiped.stored = value.get<std::string>();
        if (reloaded.contains(name))
          wiped.afterReload = reloaded[name].get<std::string>();
        r_.wipedGlobals.push_back(wiped);
      }
    } catch (const std::exception&) {
      // A scenario that fails here has failed in the send already, where it is reported.
    }
  }

  void Conclude() {
    std::set<std::string> missing = ConcludeFunctions();
    ConcludeLengthAndHelp(missing);
    for (const PieceReport& p : r_.pieces) ConcludePiece(p, missing);
    ConcludeMessage();
  }

  // Which protocol functions the kind of send needs, and a problem for each needed one that is
  // missing. Returns the names of the missing ones.
  std::set<std::string> ConcludeFunctions() {
    std::set<std::string> missing;
    for (FunctionEntry& f : r_.functions) {
      static const std::set<std::string> kAlways = {"Request",     "Referer",    "Header",
                                                    "TypeRequest", "ResultHTML", "Timeout"};
      if (kAlways.contains(f.name)) {
        f.need = Need::kNeeded;
      } else if (f.name == "FormItems") {
        f.need = NeedForKind("FORM");
      } else if (f.name == "Data") {
        f.need = NeedForKind("POST");
      }
      if (f.Defined()) continue;
      missing.insert(f.name);
      std::string what =
          f.type == "undefined" ? " is missing: " : " is a " + f.type + ", not a function: ";
      if (f.need == Need::kNeeded) Problem(f.name + what + MissingConsequence(f.name));
    }
    return missing;
  }

  Need NeedForKind(const std::string& kind) const {
    if (r_.kind == kind) return Need::kNeeded;
    return r_.kind.empty() ? Need::kOptional : Need::kNotForThisKind;
  }

  void ConcludeLengthAndHelp(const std::set<std::string>& missing) {
    for (int plain = 0; plain < 2; ++plain) {
      const std::optional<ScriptEvent>& call = r_.maxLengthCall[plain];
      if (!call || missing.contains("MaxLength")) continue;
      const std::string asked = "MaxLength(" + std::string(plain ? "false" : "true") + ")";
      if (call->failure) {
        Problem(asked + " failed: " + FailurePlace(*call->failure) +
                "; quorvel cuts pieces of 160.");
      } else if (call->answer) {
        std::string text;
        try {
          text = ValueToText(*call->answer);
        } catch (const Error&) {
          text = "null";
        }
        if (!ParseInteger(text)) {
          Warning(asked + " answered \"" + text +
                  "\", which is no whole number; quorvel cuts pieces of 160.");
        }
      }
    }
    if (r_.helpCall && r_.helpCall->failure && !missing.contains("Help")) {
      Problem("Help failed: " + FailurePlace(*r_.helpCall->failure));
    }
  }

  void ConcludePiece(const PieceReport& p, const std::set<std::string>& missing) {
    const std::string where =
        r_.pieces.size() > 1 ? "Piece " + std::to_string(p.number) + ": " : "";
    for (const ScriptEvent& e : p.events) {
      if (!e.failure) continue;
      if (e.kind == ScriptEvent::Kind::kLoad) {
        Problem(where + "loading the file again failed: " + FailurePlace(*e.failure));
        continue;
      }
      if (missing.contains(e.name)) continue;
      std::string consequence;
      if (e.name == "ResultHTML") consequence = " quorvel counts the page as sent.";
      if (e.name == "Timeout")
        consequence = " quorvel shows a QUORVEL(307) box; the result stands.";
      Problem(where + e.name + " failed: " + FailurePlace(*e.failure) + "." + consequence);
    }
    if (p.formItems) {
      for (const std::string& text : p.formItems->problems) Problem(where + "FormItems: " + text);
      for (const std::string& text : p.formItems->warnings) Warning(where + "FormItems: " + text);
    }
    ConcludeRequest(p, where);
    if (p.formPage) ConcludeFormPage(*p.formPage, where);
    if (p.judged && p.verdict != "OK" && EqualsIgnoringAsciiCase(p.verdict, "OK")) {
      Warning(where + "ResultHTML answered \"" + p.verdict +
              "\": only exactly \"OK\" (or nothing) means sent.");
    }
    if (p.timeoutAnswer && !ParseInteger(*p.timeoutAnswer)) {
      Warning(where + "Timeout answered \"" + *p.timeoutAnswer +
              "\", which is no whole number; quorvel pauses 0.");
    }
    if (p.page && !p.page->readError.empty()) {
      Problem(where + "the page " + p.page->file + " cannot be read: " + p.page->readError);
    }
  }

  // A form or an item that matches nothing on the form's page is a problem: the send would
  // fail, or go on without setting a field the scenario meant to set.
  void ConcludeFormPage(const FormPageRecord& record, const std::string& where) {
    const std::string what = where + "the form page " + record.file;
    if (!record.loadError.empty()) {
      Problem(what + " cannot be shown: " + record.loadError);
      return;
    }
    const FormPreview& preview = record.preview;
    // The page is no HTML page (a plan that sends nothing never gets as far as the page).
    if (!preview.stopped.empty()) {
      Problem(what + ": " + preview.stopped);
      return;
    }
    if (!preview.lookup.form) {
      Problem(what + ": " + preview.lookup.reason);
      return;
    }
    for (const ItemPreview& item : preview.items) {
      if (!item.failure.empty()) {
        Problem(what + ": item " + std::to_string(item.item.number) +
                " cannot be set: " + item.failure);
      } else if (item.matched.empty()) {
        Problem(what + ": " + ItemNote(item.item, item.matched));
      }
    }
    if (!preview.notSentReason.empty()) Problem(what + ": " + preview.notSentReason);
  }

  void ConcludeRequest(const PieceReport& p, const std::string& where) {
    if (!p.request) return;
    const RequestRecord& request = *p.request;
    if (p.kind == "POST" && request.method == "GET" && !request.addressFromBrowser) {
      Warning(where + "Data answered an empty body: quorvel loads the address with GET, not POST.");
    }
    if (request.addressFromBrowser) {
      Warning(where +
              "Request answered an empty address: quorvel loads the address the browser "
              "shows again (in a fresh run there is none).");
    }
    for (const std::string& note : request.headerNotes) Warning(where + "Header: " + note);
  }

  void ConcludeMessage() {
    for (const WipedGlobal& g : r_.wipedGlobals) {
      Warning("The request stores the global \"" + g.name + "\" (" + g.stored +
              "), but the file's top-level statements set it again when quorvel loads the file "
              "before ResultHTML, which sees " +
              (g.afterReload.empty() ? std::string("it no more") : g.afterReload) +
              ". Declare it without a value (var " + g.name + ";) to keep it.");
    }
    if (!r_.splitLongMessages && !r_.unsent.empty()) {
      Warning("The message is longer than one piece of " + std::to_string(r_.pieceLength) +
              " characters: without -B quorvel sends only the first piece and drops the rest.");
    }
    if (r_.pieces.size() >= static_cast<size_t>(kMaxPieces) && !r_.unsent.empty() &&
        !r_.stoppedByFailure) {
      Warning("Only the first " + std::to_string(kMaxPieces) + " pieces are shown.");
    }
    if (options_.formPage && r_.kind != "FORM") {
      Warning("The form page " + *options_.formPage +
              " was not used: the scenario fills in no form.");
    }
    if (r_.unusedPages > 0) {
      Warning(std::to_string(r_.unusedPages) + " saved page(s) were not used: the message has " +
              std::to_string(r_.pieces.size()) + " piece(s) and each takes one page.");
    }
  }

  const CheckOptions& options_;
  const CheckEnvironment& env_;
  CheckReport& r_;
  StoredSettings stored_;
  std::string scenarioName_;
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
  Checker(options, environment, report).Run();
  return report;
}

}  // namespace quorvel::check
