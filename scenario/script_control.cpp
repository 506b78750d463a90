/*
 * A script host that keeps its named objects in a PublishedObjects collection and passes them, its
 * language, its options and its code to one ScriptEngine. Each item change calls the collection's
 * Changed. Outside an update bracket, that calls the callback the host installs, ApplyToEngine,
 * which resets the engine, republishes every object and reruns the whole Code. Changes to the code
 * alone go through CodeChanged, which only adds the text to the engine. The constructor routes
 * engine errors and timeouts to DoError and DoTimeout, which forward them to the user's handlers.
 */
#include "scenario/script_control.h"

#include <QObject>

#include "scenario/qjs_script_engine.h"
#include "scenario/scenario_file_text.h"
#include "support/error.h"

namespace quorvel {

void PublishedObject::SetAutoObjectName(const std::string& name) {
  // An unchanged name returns early, so it causes no notification and no new apply.
  if (name == name_) return;
  name_ = name;
  // Outside an update bracket, this ends in ScriptHost::ApplyToEngine, which resets the engine and
  // reruns all code.
  collection_.Changed();
}

void PublishedObject::SetAutoObject(std::shared_ptr<QObject> object) {
  object_ = std::move(object);
  collection_.Changed();
}

void PublishedObject::SetAutoObject(QObject* object) {
  // The caller keeps the object; the item only refers to it.
  SetAutoObject(std::shared_ptr<QObject>(object, [](QObject*) {}));
}

void PublishedObject::Assign(const PublishedObject& other) {
  if (&other == this) return;
  // The bracket folds the two notifications below into a single one at EndUpdate.
  collection_.BeginUpdate();
  SetAutoObjectName(other.name_);
  SetAutoObject(other.object_);
  collection_.EndUpdate();
}

PublishedObject& PublishedObjects::Add() {
  // The constructor is private and open only to this friend, so new is used instead of
  // make_unique. A new item has neither name nor object, and ApplyToEngine skips it until both are
  // set.
  items_.push_back(std::unique_ptr<PublishedObject>(new PublishedObject(*this)));
  PublishedObject& item = *items_.back();
  Changed();
  return item;
}

void PublishedObjects::Delete(int index) {
  // The index must be in 0 to Count()-1; unlike Item, erase does not check it.
  items_.erase(items_.begin() + index);
  Changed();
}

void PublishedObjects::Clear() {
  if (items_.empty()) return;
  BeginUpdate();
  items_.clear();
  EndUpdate();
}

void PublishedObjects::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored.
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) Changed();
}

void PublishedObjects::Changed() {
  // With nested brackets (two BeginUpdate calls), the first EndUpdate leaves the count at 1 and
  // nothing happens. The second brings it to 0 and notifies once.
  if (updateCount_ == 0 && onChange_) onChange_();
}

std::unique_ptr<ScriptHost> ScriptHost::Create(std::string* error) {
  return Create([](std::string* reason) { return CreateQjsScriptEngine(reason); }, error);
}

std::unique_ptr<ScriptHost> ScriptHost::Create(const ScriptEngineFactory& factory,
                                                           std::string* error) {
  // Prefixes the reason of every failed creation; the caller receives it through *error.
  static const char kCreateFailed[] = "Microsoft ActiveX Script Control create failed.\r\n";
  std::unique_ptr<ScriptEngine> engine;
  // An empty factory skips this block, so the host is built with no engine.
  if (factory) {
    std::string reason;
    try {
      engine = factory(&reason);
      if (engine) {
        // The configuration runs inside the try, so a throw here also counts as a failed creation
        // and the engine is dropped.
        engine->SetLanguage("JScript");
        engine->SetAllowUI(true);
        engine->SetTimeout(kDefaultTimeout);
      }
    } catch (const std::exception& failure) {
      engine.reset();
      reason = failure.what();
    }
    if (!engine) {
      if (error) *error = kCreateFailed + reason;
      return nullptr;
    }
  }
  return std::unique_ptr<ScriptHost>(new ScriptHost(std::move(engine)));
}

ScriptHost::ScriptHost(std::unique_ptr<ScriptEngine> engine)
    : engine_(std::move(engine)), autoObjects_([this] { ApplyToEngine(); }) {
  if (engine_) {
    // The handlers capture this; the destructor resets the engine first, so they cannot fire on a
    // host being destroyed.
    engine_->SetErrorHandler([this](const ScriptFailure& failure) { DoError(failure); });
    engine_->SetTimeoutHandler([this] { DoTimeout(); });
  }
}

// Members are destroyed in reverse declaration order, which would leave engine_ last and outliving
// the items that may own the published objects.
ScriptHost::~ScriptHost() {
  // The engine goes first: it refers to the named objects, which the items may own.
  engine_.reset();
}

void ScriptHost::SetAllowUI(bool allow) {
  allowUI_ = allow;
  if (engine_) engine_->SetAllowUI(allow);
}

void ScriptHost::SetLanguage(const std::string& language) {
  if (language == language_) return;
  // If the engine refuses the language and throws, language_ and the code are left unchanged.
  if (engine_) engine_->SetLanguage(language);  // Refuses a language it cannot run.
  language_ = language;
  // The code is cleared before the new apply, so the engine restarts with an empty module.
  code_.clear();
  codeFileName_.clear();
  ApplyToEngine();
}

PublishedObject& ScriptHost::AddAutoObject(const std::string& name,
                                               std::shared_ptr<QObject> object) {
  // The bracket makes Add and the two setters cause a single apply, not three.
  autoObjects_.BeginUpdate();
  PublishedObject* item = nullptr;
  try {
    item = &autoObjects_.Add();
    item->SetAutoObject(std::move(object));
    item->SetAutoObjectName(name);
  } catch (...) {
    autoObjects_.EndUpdate();
    throw;
  }
  // This may apply the host, and AddCode can throw ScriptError from here, after the item has been
  // added.
  autoObjects_.EndUpdate();
  return *item;
}

PublishedObject& ScriptHost::AddAutoObject(const std::string& name, QObject* object) {
  return AddAutoObject(name, std::shared_ptr<QObject>(object, [](QObject*) {}));
}

void ScriptHost::LoadCodeFromFile(const std::string& path) {
  // The text is read into a local first, so a failed read leaves code_ and codeFileName_ as they
  // were.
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
  // An unchanged value is not passed to the engine again.
  if (milliseconds == timeout_) return;
  timeout_ = milliseconds;
  if (engine_) engine_->SetTimeout(milliseconds);
}

ScriptValue ScriptHost::CallFunction(const std::string& name,
                                           const std::vector<ScriptValue>& args) {
  if (!engine_) return ScriptUndefined{};
  // The event runs before the engine call, even when Run then fails.
  if (onCallFunction_) onCallFunction_(*this, name, args);
  return engine_->Run(name, args);
}

void ScriptHost::Loaded() {
  if (engine_ && !code_.empty()) engine_->AddCode(code_, codeFileName_);
}

void ScriptHost::ApplyToEngine() {
  if (!engine_) return;
  // An engine with no language yet gets neither Reset nor a language here.
  if (!engine_->Language().empty()) {
    engine_->Reset();
    engine_->SetLanguage(language_);
  }
  for (int i = 0; i < autoObjects_.Count(); ++i) {
    const PublishedObject& item = autoObjects_.Item(i);
    // Items without a name or an object are skipped but stay in the collection.
    if (item.AutoObject() == nullptr || item.AutoObjectName().empty()) continue;
    engine_->AddObject(item.AutoObjectName(), item.AutoObject(),
                       MemberPublishing::kMembersAsGlobals);
  }
  // The code is added after the objects, so its top-level statements can already use them. This
  // runs even when code_ is empty.
  engine_->AddCode(code_, codeFileName_);
}

void ScriptHost::DoError(const ScriptFailure& failure) {
  if (!onError_) return;
  // TawScriptError only refers to failure, so it is valid only during this call.
  TawScriptError error(failure);
  onError_(*this, error);
}

void ScriptHost::DoTimeout() {
  if (onTimeout_) onTimeout_(*this);
}

void ScriptHost::CodeChanged() {
  if (engine_) engine_->AddCode(code_, codeFileName_);
}

}  // namespace quorvel
