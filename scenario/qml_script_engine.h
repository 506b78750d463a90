#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "scenario/script_engine.h"
#include "support/base/error_or.h"

namespace quorvel {

// The script engine over QJSEngine, the JavaScript engine of Qt QML. Scripts get the language only:
// no file, process or network access, no console, no module loading; they reach the program only
// through the objects published with AddObject.
//
// The time limit is kept by a watchdog thread that interrupts the engine when a run of script
// code passes its deadline; the engine is usable again for the next call. Time inside methods
// of published objects is not counted. The same thread keeps the memory limit: a run of script
// code that makes the process's resident memory grow by more than the limit is stopped with a
// failure of kind kMemory that names the limit.
//
// Needs a QCoreApplication and must be used on the thread that created it.
ErrorOr<std::unique_ptr<ScriptEngine>> CreateQmlScriptEngine();

// The memory one run of script code may add to the process: far more than any scenario needs
// for its pages and texts, and small enough that the machine stays usable when a scenario
// allocates without end.
inline constexpr size_t kDefaultScriptMemoryLimitBytes = size_t{512} << 20;

struct QmlEngineOptions {
  // The memory limit of one run in bytes; 0 means none.
  size_t memoryLimitBytes = kDefaultScriptMemoryLimitBytes;

  // Script code stops at once when interrupted, but a few built-in functions of the engine run
  // to their end first, and one of them can take hours (e.g. joining an array whose length
  // is 2^32 - 1). When the engine has not come back this long after the time limit stopped
  // it, onStuck runs on the watchdog thread. Nothing else could end such a run, since every
  // timer of the program waits for the engine's thread.
  std::chrono::milliseconds stuckGrace{10000};
  // Empty: a message on standard error and the process ends at once with status 255. A
  // handler should end the process as well; its run is over either way.
  std::function<void()> onStuck;
};

ErrorOr<std::unique_ptr<ScriptEngine>> CreateQmlScriptEngine(const QmlEngineOptions& options);

}  // namespace quorvel
