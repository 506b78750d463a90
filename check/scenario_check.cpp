#include "check/scenario_check.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "app/message.h"
#include "app/message_pieces.h"
#include "app/scenario_file.h"
#include "app/stored_settings.h"
#include "browser/navigation.h"
#include "root/root_object.h"
#include "scenario/qjs_script_engine.h"
#include "scenario/script_control.h"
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

// The check's own helper in the scratch engine; the engine that replays the send never sees it.
constexpr char kProbeName[] = "__quorvel_check_probe";
const char kProbeSource[] = R"JS(
function __quorvel_check_probe(what, names) {
  var g = (function () { return this; })();
  var r = {};
  if (what === "types") {
    names.split(",").forEach(function (n) { r[n] = typeof g[n]; });
    return JSON.stringify(r);
  }
  Object.getOwnPropertyNames(g).forEach(function (n) {
    if (n === "__quorvel_check_probe" || n === "root") return;
    var d = Object.getOwnPropertyDescriptor(g, n);
    if (!d || !("value" in d)) return;
    var v = d.value;
    if (typeof v === "function") return;
    var t;
    try { t = (typeof v === "object" && v !== null) || typeof v === "string" ? JSON.stringify(v) : String(v); }
    catch (e) { t = "[" + typeof v + "]"; }
    if (t === undefined) t = String(v);
    if (t.length > 200) t = t.substring(0, 200) + "...";
    r[n] = t;
  });
  return JSON.stringify(r);
}
)JS";

class NoMessagePump : public MessagePump {
 public:
  void ProcessMessages() override {}
  void Sleep(int) override {}
  bool QuitRequested() const override { return false; }
  void RequestQuit() override {}
};

// The run time limit never fires in a check: nothing waits.
class IdleTimer : public Timer {
 public:
  void SetInterval(int milliseconds) override { interval_ = milliseconds; }
  int Interval() const override { return interval_; }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  void SetHandler(std::function<void()>) override {}

 private:
  int interval_ = 0;
  bool enabled_ = false;
};

// What quorvel would show in its boxes, written down instead.
class RecordedBoxes : public MessageBoxes {
 public:
  void Show(const std::string& text, MessageIcon) override { texts.push_back(text); }
  void SetTitle(const std::string&) override {}
  std::vector<std::string> texts;
};

void EndStuckCheck() {
  static const char kMessage[] =
      "quorvel-check: the scenario ran past its time limit and could not be stopped.\n";
  ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  std::_Exit(1);
}

// One script host with the root object published as quorvel publishes it, the send protocol
// over it, and what the browser would have been asked.
class Session {
 public:
  Session(const RunSettings& settings, const StoredSettings& stored, RunState state)
      : settings_(settings), stored_(stored), state_(std::move(state)) {
    trace_ = std::make_shared<ScriptTrace>();
    std::shared_ptr<ScriptTrace> trace = trace_;
    ScriptEngineFactory factory = [trace](std::string* reason) -> std::unique_ptr<ScriptEngine> {
      QjsEngineOptions options;
      options.onStuck = EndStuckCheck;
      std::unique_ptr<ScriptEngine> engine = CreateQjsScriptEngine(reason, options);
      if (!engine) return nullptr;
      return std::make_unique<RecordingScriptEngine>(std::move(engine), trace);
    };
    std::string error;
    host_ = ScriptHost::Create(factory, &error);
    if (!host_) throw Error(error);
    root_ = std::make_shared<RootObject>([](const std::string&, const std::string&) -> std::string {
      throw Error(NoPictureCodesText());
    });
    host_->BeginUpdate();
    host_->AddAutoObject(RootObject::kPublishedName, root_);
    host_->EndUpdate();
    operations_ = std::make_unique<ScenarioOperations>(ScenarioOperations::Services{
        *host_, SendBrowserHooks{}, pump_, boxes_, timer_, [](const std::string&) {}, settings_,
        stored_, state_, SendTiming{0, 0}});
  }

  ~Session() {
    operations_.reset();
    host_.reset();
  }

  // The operations with these browser hooks.
  ScenarioOperations& Operations(SendBrowserHooks hooks) {
    operations_ = std::make_unique<ScenarioOperations>(ScenarioOperations::Services{
        *host_, std::move(hooks), pump_, boxes_, timer_, [](const std::string&) {}, settings_,
        stored_, state_, SendTiming{0, 0}});
    return *operations_;
  }
  ScenarioOperations& Operations() { return *operations_; }

  ScriptHost& Host() { return *host_; }
  ScriptTrace& Trace() { return *trace_; }
  std::vector<std::string>& Boxes() { return boxes_.texts; }
  RunSettings& Settings() { return settings_; }
  RunState& State() { return state_; }

  // The last call of that function since event `from`.
  std::optional<ScriptEvent> LastCall(const std::string& name, size_t from = 0) const {
    for (size_t i = trace_->events.size(); i > from; --i) {
      const ScriptEvent& e = trace_->events[i - 1];
      if (e.kind == ScriptEvent::Kind::kCall && e.name == name) return e;
    }
    return std::nullopt;
  }

  // Runs the probe (added to this engine on first use) and reads its JSON answer.
  json Probe(const std::string& what, const std::string& names = {}) {
    if (!probeAdded_) {
      host_->Engine()->AddCode(kProbeSource, "quorvel-check");
      probeAdded_ = true;
    }
    std::string text = ValueToText(host_->CallFunction(kProbeName, {what, names}));
    return json::parse(Cp1251ToUtf8(text), nullptr, false);
  }

 private:
  RunSettings settings_;
  StoredSettings stored_;
  RunState state_;
  NoMessagePump pump_;
  IdleTimer timer_;
  RecordedBoxes boxes_;
  std::shared_ptr<ScriptTrace> trace_;
  std::shared_ptr<RootObject> root_;
  std::unique_ptr<ScriptHost> host_;
  std::unique_ptr<ScenarioOperations> operations_;
  bool probeAdded_ = false;
};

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

struct LoadedPage {
  PageRecord record;
  std::string text;
};

LoadedPage ReadPage(const std::string& path) {
  LoadedPage page;
  page.record.file = path;
  MessageFile file = ReadMessageFile(path);
  if (file.status == MessageFileStatus::Missing) {
    page.record.readError = "no such file";
    return page;
  }
  if (file.status == MessageFileStatus::Unreadable) {
    page.record.readError = file.reason;
    return page;
  }
  page.record.bytes = file.bytes.size();
  page.text = PageTextFromBytes(file.bytes, "", &page.record.charset);
  return page;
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
              Cp1251("Отсутствует файл скрипта: ") + r_.path + "\".");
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
    ops.ShowHelp();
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
      r_.maxLength[plain] = ops.MaxPieceLength();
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
                Cp1251("Не существует файл: ") + *options_.messageFile + "\".");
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
    Transliterator rungler;
    rungler.SetOriginalStr(message);
    if (!options_.noTransliteration) message = rungler.ConvertedStr();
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

    PieceReport* piece = nullptr;
    std::string pageText;
    const LoadedPage* page = nullptr;
    SendBrowserHooks hooks;
    hooks.navigate = [&piece](const std::string& address, const std::string& postData,
                              const std::string& referer, const std::string& headers) {
      const bool fromBrowser = piece->request && piece->request->addressFromBrowser;
      RequestRecord& request = piece->request.emplace();
      request.addressFromBrowser = fromBrowser;
      request.address = address;
      request.loadedAddress = AddressWithScheme(address);
      request.body = postData;
      request.method = BuildPostData(postData) ? "POST" : "GET";
      request.referer = referer;
      request.headers = headers;
      request.headerLines = ParseHeaderBlock(BuildHeaderBlock(headers, referer));
      bool contentType = false;
      for (const auto& [name, value] : request.headerLines) {
        if (EqualsIgnoringAsciiCase(name, "Content-Type")) contentType = true;
      }
      if (request.method == "POST" && !contentType) {
        request.contentTypeAdded = true;
        request.headerLines.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      }
    };
    hooks.locationAddress = [&piece] {
      // The address the browser shows; the check has no browser, so none.
      piece->request.emplace().addressFromBrowser = true;
      return std::string();
    };
    hooks.htmlToString = [&piece, &page, &pageText] {
      if (page == nullptr || !page->record.readError.empty()) return false;
      piece->judged = true;
      pageText = page->text;
      return true;
    };
    hooks.pageText = [&pageText] { return pageText; };
    hooks.loadFormItems = [&piece](const std::string& text) {
      piece->formItemsText = text;
      piece->formItems = PlanFormFill(text);
      return piece->formItems->formLine;
    };
    hooks.submitForm = [&piece](const std::string&) {
      piece->formSent = piece->formItems && piece->formItems->Sends();
      return piece->formSent;
    };
    ScenarioOperations& ops = main_->Operations(std::move(hooks));

    r_.pieceLength = ops.MaxPieceLength();
    std::vector<LoadedPage> pages;
    for (const std::string& file : options_.pages) pages.push_back(ReadPage(file));

    std::string remaining = r_.message;
    for (int number = 0; number < kMaxPieces; ++number) {
      PieceCut cut = CutNextPiece(remaining, number, r_.pieceLength);
      // As quorvel: a cut that takes nothing of the message would send the same rest for ever.
      const bool progressed = cut.remaining.size() < Trim(remaining).size();
      remaining = cut.remaining;

      PieceReport& report = r_.pieces.emplace_back();
      report.number = number + 1;
      report.piece = cut.piece;
      if (static_cast<size_t>(number) < pages.size()) {
        page = &pages[static_cast<size_t>(number)];
        report.page = page->record;
      } else {
        page = nullptr;
      }
      piece = &report;
      size_t firstEvent = main_->Trace().events.size();
      size_t firstBox = main_->Boxes().size();
      report.result = ops.SendPiece(r_.phone, cut.piece, false);
      const auto& events = main_->Trace().events;
      report.events.assign(events.begin() + static_cast<std::ptrdiff_t>(firstEvent), events.end());
      report.boxes.assign(main_->Boxes().begin() + static_cast<std::ptrdiff_t>(firstBox),
                          main_->Boxes().end());
      if (report.judged) report.verdict = ops.Verdict();
      report.errorText = main_->State().errorText;
      report.pauseCount = main_->State().pauseCount;
      for (const ScriptEvent& e : report.events) {
        if (e.kind != ScriptEvent::Kind::kCall || !e.answer) continue;
        try {
          if (e.name == "TypeRequest") {
            report.typeAnswer = ValueToText(*e.answer);
            std::string type = AsciiUpper(report.typeAnswer);
            report.kind = type == "GET" || type == "FORM" ? type : "POST";
          }
          if (e.name == "Timeout") report.timeoutAnswer = ValueToText(*e.answer);
        } catch (const Error&) {
        }
      }
      piece = nullptr;
      if (number == 0) r_.kind = report.kind;

      if (report.result != 200) {
        // quorvel reports the failure and ends the run here.
        r_.stoppedByFailure = !remaining.empty() && r_.splitLongMessages;
        break;
      }
      if (!r_.splitLongMessages || remaining.empty() || !progressed) break;
    }
    r_.unsent = remaining;
    if (options_.pages.size() > r_.pieces.size()) {
      r_.unusedPages = options_.pages.size() - r_.pieces.size();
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
        wiped.name = Utf8ToCp1251(name);
        wiped.stored = Utf8ToCp1251(value.get<std::string>());
        if (reloaded.contains(name))
          wiped.afterReload = Utf8ToCp1251(reloaded[name].get<std::string>());
        r_.wipedGlobals.push_back(wiped);
      }
    } catch (const std::exception&) {
      // A scenario that fails here has failed in the send already, where it is reported.
    }
  }

  void Conclude() {
    std::set<std::string> missing;
    for (FunctionEntry& f : r_.functions) {
      static const std::set<std::string> kAlways = {"Request",     "Referer",    "Header",
                                                    "TypeRequest", "ResultHTML", "Timeout"};
      if (kAlways.contains(f.name)) {
        f.need = Need::kNeeded;
      } else if (f.name == "FormItems") {
        f.need = r_.kind == "FORM" ? Need::kNeeded
                 : r_.kind.empty() ? Need::kOptional
                                   : Need::kNotForThisKind;
      } else if (f.name == "Data") {
        f.need = r_.kind == "POST" ? Need::kNeeded
                 : r_.kind.empty() ? Need::kOptional
                                   : Need::kNotForThisKind;
      }
      if (f.Defined()) continue;
      missing.insert(f.name);
      std::string what =
          f.type == "undefined" ? " is missing: " : " is a " + f.type + ", not a function: ";
      if (f.need == Need::kNeeded) {
        Problem(f.name + what + MissingConsequence(f.name));
      }
    }
    for (int plain = 0; plain < 2; ++plain) {
      const std::optional<ScriptEvent>& call = r_.maxLengthCall[plain];
      if (!call || missing.contains("MaxLength")) continue;
      if (call->failure) {
        Problem("MaxLength(" + std::string(plain ? "false" : "true") +
                ") failed: " + FailurePlace(*call->failure) + "; quorvel cuts pieces of 160.");
      } else if (call->answer) {
        std::string text;
        try {
          text = ValueToText(*call->answer);
        } catch (const Error&) {
          text = "null";
        }
        if (!ParseInteger(text)) {
          Warning("MaxLength(" + std::string(plain ? "false" : "true") + ") answered \"" + text +
                  "\", which is no whole number; quorvel cuts pieces of 160.");
        }
      }
    }
    if (r_.helpCall && r_.helpCall->failure && !missing.contains("Help")) {
      Problem("Help failed: " + FailurePlace(*r_.helpCall->failure));
    }

    for (const PieceReport& p : r_.pieces) {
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
      if (p.kind == "POST" && p.request && p.request->method == "GET" &&
          !p.request->addressFromBrowser) {
        Warning(where +
                "Data answered an empty body: quorvel loads the address with GET, not POST.");
      }
      if (p.request && p.request->addressFromBrowser) {
        Warning(where +
                "Request answered an empty address: quorvel loads the address the browser "
                "shows again (in a fresh run there is none).");
      }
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
  std::unique_ptr<Session> main_;
  std::set<std::string> problemsSeen_;
  std::set<std::string> warningsSeen_;
};

}  // namespace

std::string DefaultPhone() { return "+79001234567"; }

std::string DefaultMessage() { return Cp1251("Проверка сценария quorvel"); }

std::string NoPictureCodesText() { return "no picture codes in a check"; }

CheckReport RunCheck(const CheckOptions& options, const CheckEnvironment& environment) {
  CheckReport report;
  Checker(options, environment, report).Run();
  return report;
}

}  // namespace quorvel::check
