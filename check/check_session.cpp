/*
 * Builds the environment a check runs a scenario in. Create makes a script host whose engines are
 * wrapped in RecordingScriptEngine, so every engine it creates appends to the one shared
 * ScriptTrace. It then publishes the root object and builds ScenarioOperations on the host,
 * browser and pump. After a run, LastCall searches that trace and Probe calls a helper added to
 * the engine to report the types of chosen globals or the values of data globals.
 */
#include "check/check_session.h"

#include <unistd.h>

#include <cstdlib>

#include "root/root_object.h"
#include "scenario/qml_script_engine.h"
#include "scenario/script_host.h"
#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel::check {
namespace {

using nlohmann::json;

// The check's own helper in the scratch engine; the engine that replays the send never sees it.
constexpr char kProbeName[] = "__quorvel_check_probe";
// With "types", the helper returns typeof for each comma-separated name. Otherwise it lists the
// global's own data properties that are not functions, skipping itself and "root". Each value
// becomes JSON text (strings and non-null objects) or String(v), cut to 200 characters plus "...".
// A value JSON cannot write, such as a cyclic object, becomes "[object]". Accessor properties are
// skipped.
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

// Only write and _Exit are called, so no destructor, atexit handler or stream flush runs before
// the process ends with status 1.
void EndStuckCheck() {
  static const char kMessage[] =
      "quorvel-check: the scenario ran past its time limit and could not be stopped.\n";
  ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  std::_Exit(1);
}

}  // namespace

Session::Session(const RunSettings& settings, const StoredSettings& stored, RunState state)
    : settings_(settings), stored_(stored), state_(std::move(state)) {}

// The trace is created before the factory so that every engine the factory makes records into it.
// Each engine ends the process through EndStuckCheck when it is stuck. A host failure is passed on
// as the session's failure.
ErrorOr<std::unique_ptr<Session>> Session::Create(const RunSettings& settings,
                                                  const StoredSettings& stored, RunState state) {
  std::unique_ptr<Session> session(new Session(settings, stored, std::move(state)));
  session->trace_ = std::make_shared<ScriptTrace>();
  std::shared_ptr<ScriptTrace> trace = session->trace_;
  ScriptEngineFactory factory = [trace]() -> ErrorOr<std::unique_ptr<ScriptEngine>> {
    QmlEngineOptions options;
    options.onStuck = EndStuckCheck;
    ErrorOr<std::unique_ptr<ScriptEngine>> engine = CreateQmlScriptEngine(options);
    if (!engine) return engine;
    return std::unique_ptr<ScriptEngine>(
        std::make_unique<RecordingScriptEngine>(engine.ReleaseValue(), trace));
  };
  ErrorOr<std::unique_ptr<ScriptHost>> host = ScriptHost::Create(factory);
  if (!host) return ErrorOr<std::unique_ptr<Session>>::Failure(host.Reason());
  session->host_ = host.ReleaseValue();
  // Any request the root object passes to this callback fails with the no-picture-codes error.
  session->root_ =
      std::make_shared<RootObject>([](const std::string&, const std::string&) -> std::string {
        throw Error(NoPictureCodesText());
      });
  ScriptHost& h = *session->host_;
  // The root object is registered inside one BeginUpdate/EndUpdate pair under its published name.
  h.BeginUpdate();
  h.AddAutoObject(RootObject::kPublishedName, session->root_);
  h.EndUpdate();
  // Built last, since it takes the host and the session's browser_ and pump_ by reference.
  session->operations_ = std::make_unique<ScenarioOperations>(
      ScenarioOperations::Services{h, session->browser_, session->pump_});
  return session;
}

ScenarioContext Session::Context() const {
  // -T turns transliteration off; the stored login and password go to the scenario as they are.
  return {state_.scenarioName, state_.scenarioFile,
          settings_.noTransliteration ? Transliteration::kOff : Transliteration::kOn, stored_.login,
          stored_.password};
}

Session::~Session() {
  // The operations refer to the host, so they are destroyed first, whatever order the members are
  // declared in.
  operations_.reset();
  host_.reset();
}

std::optional<ScriptEvent> Session::LastCall(const std::string& name, size_t from) const {
  // Scans from the newest event back to index from, inclusive. With 5 events and from 3, events 4
  // and 3 are checked, and the latest matching call is returned as a copy.
  for (size_t i = trace_->events.size(); i > from; --i) {
    const ScriptEvent& e = trace_->events[i - 1];
    if (e.kind == ScriptEvent::Kind::kCall && e.name == name) return e;
  }
  return std::nullopt;
}

json Session::Probe(const std::string& what, const std::string& names) {
  // The helper is added to the engine only on the first Probe.
  if (!probeAdded_) {
    host_->Engine()->AddCode(kProbeSource, "quorvel-check");
    probeAdded_ = true;
  }
  std::string text = ValueToText(host_->CallFunction(kProbeName, {what, names}));
  // Parsing does not throw: text that is not JSON gives a discarded value.
  return json::parse(text, nullptr, false);
}

}  // namespace quorvel::check
