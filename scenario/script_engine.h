#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scenario/script_value.h"
#include "support/base/error_or.h"
#include "support/error.h"

class QObject;

namespace quorvel {

// What kind of failure the engine reports.
enum class ScriptFailureKind {
  kSyntax,      // the code could not be compiled
  kRuntime,     // the code threw
  kTimeout,     // the code ran past the engine's time limit and was stopped
  kMemory,      // the code used more memory than the engine allows and was stopped
  kNoFunction,  // a called name is unknown or names no function
};

// The engine's account of a failure. All texts are UTF-8.
struct ScriptFailure {
  ScriptFailureKind kind = ScriptFailureKind::kRuntime;
  std::string description;  // the engine's own text, e.g. "ReferenceError: x is not defined"
  std::string fileName;     // the file the failing code came from; empty when unknown
  int line = 0;             // 1-based line in that file; 0 when unknown

  // The description followed by the place when the engine gave one:
  // "ReferenceError: x is not defined (/home/u/sms/op.jss, line 3)".
  std::string Text() const {
    if (fileName.empty() && line <= 0) return description;
    std::string place = fileName;
    if (line > 0) place += (place.empty() ? "line " : ", line ") + std::to_string(line);
    return description + " (" + place + ")";
  }
};

// The failure of an engine operation as it reaches the callers: a quorvel::Error whose message
// is ScriptFailure::Text(), with the details kept for whoever wants them.
class ScriptError : public Error {
 public:
  explicit ScriptError(ScriptFailure failure)
      : Error(failure.Text()), failure_(std::move(failure)) {}
  const ScriptFailure& failure() const { return failure_; }

 private:
  ScriptFailure failure_;
};

// How a named object enters the script namespace.
enum class MemberPublishing {
  kObjectOnly,        // only the name is a global
  kMembersAsGlobals,  // the object's members are reachable as globals without the prefix too
};

// A published object's method that fails sets this dynamic property (a QString with the
// message) on its object before it returns; the engine then raises the message in the script
// as a catchable Error. Exceptions must never leave a method that the engine calls.
inline constexpr char kHostFailureProperty[] = "scriptFailure";

// The script engine as the script host uses it: one global module that code is added to, named
// host objects, calls of global functions by name, and a time limit for every run of script
// code. Texts are UTF-8 on this side of the boundary.
//
// Time spent inside a method of a published object (for example while the code dialog waits
// for a person) does not count against the time limit.
class ScriptEngine {
 public:
  virtual ~ScriptEngine() = default;

  // Empty until a language is set. Only JScript (also accepted as "JavaScript") is supported;
  // another name raises Error and leaves the language unchanged.
  virtual std::string Language() const = 0;
  virtual void SetLanguage(const std::string& language) = 0;

  // The limit for one run of script code (top-level statements of added code, or one
  // function call), in milliseconds; zero or less means no limit.
  virtual void SetTimeout(int milliseconds) = 0;
  virtual int Timeout() const = 0;

  // Discards all code and all named objects.
  virtual void Reset() = 0;

  // Publishes object under name. The engine does not own the object; it must outlive the
  // engine or the next Reset. Only the object's own properties and public invokable methods
  // are visible, not those every QObject has.
  virtual void AddObject(const std::string& name, QObject* object, MemberPublishing publishing) = 0;

  // Adds text to the global module: its function declarations replace earlier ones of the
  // same name and its top-level statements run at once. fileName names the text in failures.
  // Raises ScriptError.
  virtual void AddCode(const std::string& text, const std::string& fileName) = 0;

  // Calls the global function name with args and returns its value. Raises ScriptError when
  // the name is no function, when the function throws and when it runs past the time limit
  // or its memory limit.
  virtual ScriptValue Run(const std::string& name, const std::vector<ScriptValue>& args) = 0;

  // Raised before a failure of AddCode or Run is thrown (not for timeouts; a run stopped by
  // the memory limit is a failure like a thrown error).
  virtual void SetErrorHandler(std::function<void(const ScriptFailure&)> handler) = 0;
  // Raised when the time limit stops a run, before the failure is thrown.
  virtual void SetTimeoutHandler(std::function<void()> handler) = 0;
};

// Makes an engine, or says why it could not.
using ScriptEngineFactory = std::function<ErrorOr<std::unique_ptr<ScriptEngine>>()>;

}  // namespace quorvel
