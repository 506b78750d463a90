#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scenario/script_engine.h"

namespace quorvel::testing {

// Records what the script host asks of its engine. Run answers from `results` (or the
// `onRun` hook) and fails for names it does not know; AddCode fails for texts listed in
// `failingCode`.
class FakeScriptEngine : public ScriptEngine {
 public:
  struct Published {
    std::string name;
    QObject* object;
    MemberPublishing publishing;
  };

  // Every call in order, e.g. "Reset", "SetLanguage JScript", "AddObject root",
  // "AddCode <text>", "Run Request".
  std::vector<std::string> calls;
  std::vector<Published> objects;      // what is published now; emptied by Reset
  std::vector<std::string> codeAdded;  // texts since the last Reset
  std::vector<std::vector<ScriptValue>> runArgs;
  std::map<std::string, ScriptValue> results;
  std::map<std::string, ScriptFailure> failingCode;
  std::function<ScriptValue(const std::string&, const std::vector<ScriptValue>&)> onRun;

  std::string Language() const override { return language_; }
  void SetLanguage(const std::string& language) override {
    calls.push_back("SetLanguage " + language);
    language_ = language;
  }
  void SetTimeout(int milliseconds) override {
    calls.push_back("SetTimeout " + std::to_string(milliseconds));
    timeout_ = milliseconds;
  }
  int Timeout() const override { return timeout_; }
  void Reset() override {
    calls.push_back("Reset");
    objects.clear();
    codeAdded.clear();
  }
  void AddObject(const std::string& name, QObject* object, MemberPublishing publishing) override {
    calls.push_back("AddObject " + name);
    objects.push_back({name, object, publishing});
  }
  void AddCode(const std::string& text, const std::string& fileName) override {
    calls.push_back("AddCode " + text);
    lastFileName = fileName;
    auto failing = failingCode.find(text);
    if (failing != failingCode.end()) {
      if (errorHandler_) errorHandler_(failing->second);
      throw ScriptError(failing->second);
    }
    codeAdded.push_back(text);
  }
  ScriptValue Run(const std::string& name, const std::vector<ScriptValue>& args) override {
    calls.push_back("Run " + name);
    runArgs.push_back(args);
    if (onRun) return onRun(name, args);
    auto result = results.find(name);
    if (result == results.end()) {
      ScriptFailure failure{ScriptFailureKind::kNoFunction, name + " is not defined", "", 0};
      if (errorHandler_) errorHandler_(failure);
      throw ScriptError(failure);
    }
    return result->second;
  }
  void SetErrorHandler(std::function<void(const ScriptFailure&)> handler) override {
    errorHandler_ = std::move(handler);
  }
  void SetTimeoutHandler(std::function<void()> handler) override {
    timeoutHandler_ = std::move(handler);
  }

  // Lets a test play the engine's time-limit event.
  void RaiseTimeout() {
    if (timeoutHandler_) timeoutHandler_();
  }

  std::string lastFileName;

 private:
  std::string language_;
  int timeout_ = 0;
  std::function<void(const ScriptFailure&)> errorHandler_;
  std::function<void()> timeoutHandler_;
};

}  // namespace quorvel::testing
