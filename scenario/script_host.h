#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scenario/script_engine.h"
#include "scenario/script_value.h"
#include "support/base/error_or.h"

class QObject;

namespace quorvel {

// The script host: owns the script engine, publishes the program's named objects to it, adds
// the scenario's code to it and calls global script functions by name.
//
// All texts in and out are UTF-8. Every change of the code is added to the engine's one
// global module: loading a file again redefines its functions and reruns its top-level
// statements, and nothing is reset in between, so globals the file does not assign again
// keep their values and the named objects stay published. Only a change of the named objects
// starts the engine afresh.
//
// Failures of the engine are raised as ScriptError (a quorvel::Error) with the engine's
// message and the file and line where the engine gives them; the engine stays usable.
class ScriptHost {
 public:
  static constexpr int kDefaultTimeout = 10000;

  // Creates the host with the QJSEngine engine. The reason of a failure is
  // "Microsoft ActiveX Script Control create failed." CR LF and the engine's reason.
  static ErrorOr<std::unique_ptr<ScriptHost>> Create();
  // The same with another engine. An empty factory makes a host without an engine: nothing
  // reaches any engine and CallFunction returns nothing.
  static ErrorOr<std::unique_ptr<ScriptHost>> Create(const ScriptEngineFactory& factory);

  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // Brackets the publication of several objects, so that the engine starts afresh once, e.g.
  //   host.BeginUpdate(); host.AddAutoObject("root", root); host.EndUpdate();
  void BeginUpdate() { ++updateDepth_; }
  void EndUpdate();
  // Publishes object under name; outside a bracket the engine starts afresh at once. An item
  // without a name or without an object is kept but not published. The shared form keeps the
  // object alive as long as the host; the plain pointer leaves ownership with the caller,
  // whose object must then outlive the host.
  void AddAutoObject(const std::string& name, std::shared_ptr<QObject> object);
  void AddAutoObject(const std::string& name, QObject* object);

  // The code := the file's text (Windows-1251 or UTF-8 on disk); the text is added to the
  // engine. Raises Error when the file cannot be read and ScriptError when the code fails.
  void LoadCodeFromFile(const std::string& path);
  // The code := text; the text is added to the engine. Raises ScriptError when the code fails.
  void SetCode(const std::string& text);
  // Empties the code; when it held text, the (empty) text is added, which changes nothing.
  void ClearCode();

  // The time limit of one run of script code in milliseconds (default 10000); zero or less
  // means none. Passed to the engine when it changes.
  int Timeout() const { return timeout_; }
  void SetTimeout(int milliseconds);

  // Calls the global script function name with args (texts, booleans, 32-bit integers; none
  // is an empty argument list) and returns its value. Without an engine returns nothing.
  // Raises ScriptError.
  ScriptValue CallFunction(const std::string& name, const std::vector<ScriptValue>& args = {});

  ScriptEngine* Engine() const { return engine_.get(); }

 private:
  struct PublishedObject {
    std::string name;
    std::shared_ptr<QObject> object;
  };

  explicit ScriptHost(std::unique_ptr<ScriptEngine> engine);

  // Starts the engine afresh: reset (when it had a language), the language, every named object
  // that has both a name and an object (with its members as globals), then the whole code.
  void ApplyToEngine();
  void CodeChanged();

  std::unique_ptr<ScriptEngine> engine_;
  std::vector<PublishedObject> published_;
  int updateDepth_ = 0;
  std::string code_;
  std::string codeFileName_;
  int timeout_ = kDefaultTimeout;
};

}  // namespace quorvel
