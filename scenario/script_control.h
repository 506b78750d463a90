#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scenario/script_engine.h"
#include "scenario/script_value.h"

class QObject;

namespace quorvel {

class PublishedObjects;
class ScriptHost;

// One named host object of the script host: the global name under which a program object is
// visible to scripts. The object is held by a counted reference.
class PublishedObject {
 public:
  PublishedObject(const PublishedObject&) = delete;
  PublishedObject& operator=(const PublishedObject&) = delete;

  const std::string& AutoObjectName() const { return name_; }
  // A different name notifies the collection of a change.
  void SetAutoObjectName(const std::string& name);

  QObject* AutoObject() const { return object_.get(); }
  // Notifies the collection of a change. The shared form keeps the object alive as long as
  // the item holds it; the plain pointer leaves ownership with the caller, whose object must
  // then outlive the host.
  void SetAutoObject(std::shared_ptr<QObject> object);
  void SetAutoObject(QObject* object);

  // Copies the name and the object of other onto this item.
  void Assign(const PublishedObject& other);

 private:
  friend class PublishedObjects;
  explicit PublishedObject(PublishedObjects& collection) : collection_(collection) {}

  PublishedObjects& collection_;
  std::string name_;
  std::shared_ptr<QObject> object_;
};

// The host's named objects, in the order they were added. Every change (outside an update
// bracket at once, inside one after the outermost EndUpdate) makes the host apply itself to
// the engine anew.
class PublishedObjects {
 public:
  PublishedObjects(const PublishedObjects&) = delete;
  PublishedObjects& operator=(const PublishedObjects&) = delete;

  PublishedObject& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  PublishedObject& Item(int index) { return *items_.at(static_cast<size_t>(index)); }
  const PublishedObject& Item(int index) const { return *items_.at(static_cast<size_t>(index)); }
  void Delete(int index);
  void Clear();

  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();

 private:
  friend class PublishedObject;
  friend class ScriptHost;
  explicit PublishedObjects(std::function<void()> onChange) : onChange_(std::move(onChange)) {}
  void Changed();

  std::vector<std::unique_ptr<PublishedObject>> items_;
  int updateCount_ = 0;
  std::function<void()> onChange_;
};

// What OnError receives: the engine's account of the script error. It lives only while the
// notification runs.
class TawScriptError {
 public:
  explicit TawScriptError(const ScriptFailure& failure) : failure_(failure) {}
  const ScriptFailure& Error() const { return failure_; }

 private:
  const ScriptFailure& failure_;
};

// The script host: owns the script engine and passes its language, options, named objects and
// code text to it, and calls global script functions by name.
//
// All texts in and out are Windows-1251. Every change of Code is added to the engine's one
// global module: loading a file again redefines its functions and reruns its top-level
// statements, and nothing is reset in between, so globals the file does not assign again
// keep their values and the named objects stay published. Only ApplyToEngine (after a change
// of AutoObjects or of Language) starts the engine afresh.
//
// Failures of the engine are raised as ScriptError (a quorvel::Error) with the engine's
// message and the file and line where the engine gives them; the engine stays usable.
class ScriptHost {
 public:
  using ErrorEvent = std::function<void(ScriptHost& sender, const TawScriptError& error)>;
  using TimeoutEvent = std::function<void(ScriptHost& sender)>;
  using CallEvent = std::function<void(ScriptHost& sender, const std::string& functionName,
                                       const std::vector<ScriptValue>& params)>;

  static constexpr int kDefaultTimeout = 10000;

  // Creates the host with the QJSEngine engine. On failure returns nullptr and puts
  // "Microsoft ActiveX Script Control create failed." CR LF and the reason into *error.
  static std::unique_ptr<ScriptHost> Create(std::string* error);
  // The same with another engine. An empty factory makes a host without an engine, as in a
  // design tool: nothing reaches any engine and CallFunction returns nothing.
  static std::unique_ptr<ScriptHost> Create(const ScriptEngineFactory& factory,
                                                  std::string* error);

  virtual ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  bool AllowUI() const { return allowUI_; }
  void SetAllowUI(bool allow);

  const std::string& Language() const { return language_; }
  // A different language empties Code, is passed to the engine and applies the host anew.
  void SetLanguage(const std::string& language);

  PublishedObjects& AutoObjects() { return autoObjects_; }
  // Shorthands for the usual publication of objects, e.g.
  //   host.BeginUpdate(); host.AddAutoObject("root", root); host.EndUpdate();
  void BeginUpdate() { autoObjects_.BeginUpdate(); }
  void EndUpdate() { autoObjects_.EndUpdate(); }
  PublishedObject& AddAutoObject(const std::string& name, std::shared_ptr<QObject> object);
  PublishedObject& AddAutoObject(const std::string& name, QObject* object);

  // The code text (Windows-1251) and the file it was loaded from (empty for SetCode).
  const std::string& Code() const { return code_; }
  const std::string& CodeFileName() const { return codeFileName_; }
  // Code := the file's text (Windows-1251 or UTF-8 on disk); the text is added to the engine.
  // Raises Error when the file cannot be read and ScriptError when the code fails.
  void LoadCodeFromFile(const std::string& path);
  // Code := text; the text is added to the engine. Raises ScriptError when the code fails.
  void SetCode(const std::string& text);
  // Empties Code; when it held text, the (empty) text is added, which changes nothing.
  void ClearCode();

  // The time limit of one run of script code in milliseconds (default 10000); zero or less
  // means none. Passed to the engine when it changes.
  int Timeout() const { return timeout_; }
  void SetTimeout(int milliseconds);

  void SetOnError(ErrorEvent handler) { onError_ = std::move(handler); }
  void SetOnTimeout(TimeoutEvent handler) { onTimeout_ = std::move(handler); }
  void SetOnCallFunction(CallEvent handler) { onCallFunction_ = std::move(handler); }

  // Calls the global script function name with args (texts, booleans, 32-bit integers; none
  // is an empty argument list) and returns its value. Without an engine returns nothing.
  // Raises ScriptError.
  ScriptValue CallFunction(const std::string& name, const std::vector<ScriptValue>& args = {});

  // Called once the stored properties are read: adds Code to the engine when it holds text.
  virtual void Loaded();

  // Starts the engine afresh: reset (when it had a language), the language, every named object
  // that has both a name and an object (with its members as globals), then the whole Code.
  virtual void ApplyToEngine();

  ScriptEngine* Engine() const { return engine_.get(); }

 protected:
  explicit ScriptHost(std::unique_ptr<ScriptEngine> engine);

  virtual void DoError(const ScriptFailure& failure);
  virtual void DoTimeout();
  virtual void CodeChanged();

 private:
  std::unique_ptr<ScriptEngine> engine_;
  bool allowUI_ = true;
  std::string language_ = "JScript";
  PublishedObjects autoObjects_;
  std::string code_;
  std::string codeFileName_;
  int timeout_ = kDefaultTimeout;
  ErrorEvent onError_;
  TimeoutEvent onTimeout_;
  CallEvent onCallFunction_;
};

}  // namespace quorvel
