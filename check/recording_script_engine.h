#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scenario/script_engine.h"

namespace quorvel::check {

// One thing the script host asked of the engine: a load of code text or a function call, with
// how it ended.
struct ScriptEvent {
  enum class Kind { kLoad, kCall };
  Kind kind = Kind::kCall;
  std::string name;                      // the file loaded, or the function called
  std::vector<ScriptValue> arguments;    // of a call
  std::optional<ScriptValue> answer;     // of a call that returned
  std::optional<ScriptFailure> failure;  // when it failed
};

// Everything the engine was asked, in order.
struct ScriptTrace {
  std::vector<ScriptEvent> events;
};

// An engine that passes everything on to another one and writes down every load of code and
// every function call with its arguments and its answer or failure, so that the check can show
// exactly what the scenario was asked and what it said. Empty code (the host adds it when
// its code is cleared or applied before any file was loaded) is passed on but not written down.
class RecordingScriptEngine : public ScriptEngine {
 public:
  RecordingScriptEngine(std::unique_ptr<ScriptEngine> inner, std::shared_ptr<ScriptTrace> trace);

  std::string Language() const override { return inner_->Language(); }
  void SetLanguage(const std::string& language) override { inner_->SetLanguage(language); }
  void SetTimeout(int milliseconds) override { inner_->SetTimeout(milliseconds); }
  int Timeout() const override { return inner_->Timeout(); }
  void Reset() override { inner_->Reset(); }
  void AddObject(const std::string& name, QObject* object, MemberPublishing publishing) override {
    inner_->AddObject(name, object, publishing);
  }
  void SetErrorHandler(std::function<void(const ScriptFailure&)> handler) override {
    inner_->SetErrorHandler(std::move(handler));
  }
  void SetTimeoutHandler(std::function<void()> handler) override {
    inner_->SetTimeoutHandler(std::move(handler));
  }

  void AddCode(const std::string& text, const std::string& fileName) override;
  ScriptValue Run(const std::string& name, const std::vector<ScriptValue>& args) override;

 private:
  std::unique_ptr<ScriptEngine> inner_;
  std::shared_ptr<ScriptTrace> trace_;
};

}  // namespace quorvel::check
