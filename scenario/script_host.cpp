/*
 * A script host that owns one ScriptEngine and keeps its published objects as a plain list of name
 * and object pairs. Create builds the engine through a factory and sets its language and time
 * limit; a failure becomes an ErrorOr failure with a fixed prefix. Each AddAutoObject outside a
 * BeginUpdate/EndUpdate bracket, and the outermost EndUpdate, calls ApplyToEngine. That resets the
 * engine, republishes the objects and reruns the whole Code. Code changes only add the new text to
 * the live engine.
 */
#include "scenario/script_host.h"

#include <QObject>

#include "scenario/qml_script_engine.h"
#include "scenario/scenario_file_text.h"
#include "support/error.h"

namespace quorvel {
namespace {

// The only language the engine runs; the name is the one scenarios were written for.
constexpr char kLanguage[] = "JScript";

}  // namespace

ErrorOr<std::unique_ptr<ScriptHost>> ScriptHost::Create() {
  // Uses the QML engine with its default options.
  return Create([] { return CreateQmlScriptEngine(); });
}

ErrorOr<std::unique_ptr<ScriptHost>> ScriptHost::Create(const ScriptEngineFactory& factory) {
  static const char kCreateFailed[] = "Microsoft ActiveX Script Control create failed.\r\n";
  std::unique_ptr<ScriptEngine> engine;
  // An empty factory skips this block and yields a host without an engine.
  if (factory) {
    std::string reason;
    try {
      // A failed ErrorOr gives its reason; a thrown exception gives its what() text. Both end in
      // the same failure below.
      ErrorOr<std::unique_ptr<ScriptEngine>> made = factory();
      if (made) {
        engine = made.ReleaseValue();
        // Set inside the try, so a throw while configuring discards the engine and fails the
        // creation.
        engine->SetLanguage(kLanguage);
        engine->SetTimeout(kDefaultTimeout);
      } else {
        reason = made.Reason();
      }
    } catch (const std::exception& failure) {
      engine.reset();
      reason = failure.what();
    }
    if (!engine) return ErrorOr<std::unique_ptr<ScriptHost>>::Failure(kCreateFailed + reason);
  }
  return std::unique_ptr<ScriptHost>(new ScriptHost(std::move(engine)));
}

ScriptHost::ScriptHost(std::unique_ptr<ScriptEngine> engine) : engine_(std::move(engine)) {}

ScriptHost::~ScriptHost() {
  // The engine goes first: it refers to the named objects, which the host may own.
  engine_.reset();
}

void ScriptHost::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored.
  if (updateDepth_ == 0) return;
  if (--updateDepth_ == 0) ApplyToEngine();
}

void ScriptHost::AddAutoObject(const std::string& name, std::shared_ptr<QObject> object) {
  // Names are not checked for duplicates; each entry is passed to AddObject in list order.
  published_.push_back({name, std::move(object)});
  // Without a bracket, every object added resets the engine and reruns all code.
  if (updateDepth_ == 0) ApplyToEngine();
}

void ScriptHost::AddAutoObject(const std::string& name, QObject* object) {
  // The caller keeps the object; the host only refers to it.
  AddAutoObject(name, std::shared_ptr<QObject>(object, [](QObject*) {}));
}

void ScriptHost::LoadCodeFromFile(const std::string& path) {
  // Read into a local first, so a failure thrown here leaves the stored code and file name
  // unchanged.
  std::string text = ReadScenarioFileText(path);
  code_ = std::move(text);
  codeFileName_ = path;
  CodeChanged();
}

void ScriptHost::SetCode(const std::string& text) {
  code_ = text;
  codeFileName_.clear();
  CodeChanged();
}

void ScriptHost::ClearCode() {
  if (code_.empty()) return;
  code_.clear();
  codeFileName_.clear();
  CodeChanged();
}

void ScriptHost::SetTimeout(int milliseconds) {
  if (milliseconds == timeout_) return;
  timeout_ = milliseconds;
  if (engine_) engine_->SetTimeout(milliseconds);
}

ScriptValue ScriptHost::CallFunction(const std::string& name,
                                     const std::vector<ScriptValue>& args) {
  // A host made with an empty factory returns undefined instead of calling anything.
  if (!engine_) return ScriptUndefined{};
  return engine_->Run(name, args);
}

void ScriptHost::ApplyToEngine() {
  if (!engine_) return;
  if (!engine_->Language().empty()) {
    engine_->Reset();
    engine_->SetLanguage(kLanguage);
  }
  for (const PublishedObject& item : published_) {
    if (item.object == nullptr || item.name.empty()) continue;
    engine_->AddObject(item.name, item.object.get(), MemberPublishing::kMembersAsGlobals);
  }
  // Added after the objects, so top-level statements already see them; runs even when code_ is
  // empty.
  engine_->AddCode(code_, codeFileName_);
}

void ScriptHost::CodeChanged() {
  if (engine_) engine_->AddCode(code_, codeFileName_);
}

}  // namespace quorvel
