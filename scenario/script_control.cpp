#include "scenario/script_control.h"

#include <QObject>

#include "scenario/qjs_script_engine.h"
#include "scenario/scenario_file_text.h"
#include "support/error.h"

namespace quorvel {

void TawAutoObject::SetAutoObjectName(const std::string& name) {
  if (name == name_) return;
  name_ = name;
  collection_.Changed();
}

void TawAutoObject::SetAutoObject(std::shared_ptr<QObject> object) {
  object_ = std::move(object);
  collection_.Changed();
}

void TawAutoObject::SetAutoObject(QObject* object) {
  // The caller keeps the object; the item only refers to it.
  SetAutoObject(std::shared_ptr<QObject>(object, [](QObject*) {}));
}

void TawAutoObject::Assign(const TawAutoObject& other) {
  if (&other == this) return;
  collection_.BeginUpdate();
  SetAutoObjectName(other.name_);
  SetAutoObject(other.object_);
  collection_.EndUpdate();
}

TawAutoObject& TawAutoObjects::Add() {
  items_.push_back(std::unique_ptr<TawAutoObject>(new TawAutoObject(*this)));
  TawAutoObject& item = *items_.back();
  Changed();
  return item;
}

void TawAutoObjects::Delete(int index) {
  items_.erase(items_.begin() + index);
  Changed();
}

void TawAutoObjects::Clear() {
  if (items_.empty()) return;
  BeginUpdate();
  items_.clear();
  EndUpdate();
}

void TawAutoObjects::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) Changed();
}

void TawAutoObjects::Changed() {
  if (updateCount_ == 0 && onChange_) onChange_();
}

std::unique_ptr<TawScriptControl> TawScriptControl::Create(std::string* error) {
  return Create([](std::string* reason) { return CreateQjsScriptEngine(reason); }, error);
}

std::unique_ptr<TawScriptControl> TawScriptControl::Create(const ScriptEngineFactory& factory,
                                                           std::string* error) {
  static const char kCreateFailed[] = "Microsoft ActiveX Script Control create failed.\r\n";
  std::unique_ptr<ScriptEngine> engine;
  if (factory) {
    std::string reason;
    try {
      engine = factory(&reason);
      if (engine) {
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
  return std::unique_ptr<TawScriptControl>(new TawScriptControl(std::move(engine)));
}

TawScriptControl::TawScriptControl(std::unique_ptr<ScriptEngine> engine)
    : engine_(std::move(engine)), autoObjects_([this] { ApplyToEngine(); }) {
  if (engine_) {
    engine_->SetErrorHandler([this](const ScriptFailure& failure) { DoError(failure); });
    engine_->SetTimeoutHandler([this] { DoTimeout(); });
  }
}

TawScriptControl::~TawScriptControl() {
  // The engine goes first: it refers to the named objects, which the items may own.
  engine_.reset();
}

void TawScriptControl::SetAllowUI(bool allow) {
  allowUI_ = allow;
  if (engine_) engine_->SetAllowUI(allow);
}

void TawScriptControl::SetLanguage(const std::string& language) {
  if (language == language_) return;
  if (engine_) engine_->SetLanguage(language);  // Refuses a language it cannot run.
  language_ = language;
  code_.clear();
  codeFileName_.clear();
  ApplyToEngine();
}

TawAutoObject& TawScriptControl::AddAutoObject(const std::string& name,
                                               std::shared_ptr<QObject> object) {
  autoObjects_.BeginUpdate();
  TawAutoObject* item = nullptr;
  try {
    item = &autoObjects_.Add();
    item->SetAutoObject(std::move(object));
    item->SetAutoObjectName(name);
  } catch (...) {
    autoObjects_.EndUpdate();
    throw;
  }
  autoObjects_.EndUpdate();
  return *item;
}

TawAutoObject& TawScriptControl::AddAutoObject(const std::string& name, QObject* object) {
  return AddAutoObject(name, std::shared_ptr<QObject>(object, [](QObject*) {}));
}

void TawScriptControl::LoadCodeFromFile(const std::string& path) {
  std::string text = ReadScenarioFileText(path);
  code_ = std::move(text);
  codeFileName_ = path;
  CodeChanged();
}

void TawScriptControl::SetCode(const std::string& text) {
  code_ = text;
  codeFileName_.clear();
  CodeChanged();
}

void TawScriptControl::ClearCode() {
  if (code_.empty()) return;
  code_.clear();
  codeFileName_.clear();
  CodeChanged();
}

void TawScriptControl::SetTimeout(int milliseconds) {
  if (milliseconds == timeout_) return;
  timeout_ = milliseconds;
  if (engine_) engine_->SetTimeout(milliseconds);
}

ScriptValue TawScriptControl::CallFunction(const std::string& name,
                                           const std::vector<ScriptValue>& args) {
  if (!engine_) return ScriptUndefined{};
  if (onCallFunction_) onCallFunction_(*this, name, args);
  return engine_->Run(name, args);
}

void TawScriptControl::Loaded() {
  if (engine_ && !code_.empty()) engine_->AddCode(code_, codeFileName_);
}

void TawScriptControl::ApplyToEngine() {
  if (!engine_) return;
  if (!engine_->Language().empty()) {
    engine_->Reset();
    engine_->SetLanguage(language_);
  }
  for (int i = 0; i < autoObjects_.Count(); ++i) {
    const TawAutoObject& item = autoObjects_.Item(i);
    if (item.AutoObject() == nullptr || item.AutoObjectName().empty()) continue;
    engine_->AddObject(item.AutoObjectName(), item.AutoObject(),
                       MemberPublishing::kMembersAsGlobals);
  }
  engine_->AddCode(code_, codeFileName_);
}

void TawScriptControl::DoError(const ScriptFailure& failure) {
  if (!onError_) return;
  TawScriptError error(failure);
  onError_(*this, error);
}

void TawScriptControl::DoTimeout() {
  if (onTimeout_) onTimeout_(*this);
}

void TawScriptControl::CodeChanged() {
  if (engine_) engine_->AddCode(code_, codeFileName_);
}

}  // namespace quorvel
