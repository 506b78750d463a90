#pragma once

#include <memory>
#include <string>

#include "scenario/script_engine.h"

namespace quorvel {

// The script engine over QJSEngine. Scripts get the language only: no file, process or network
// access, no console, no module loading; they reach the program only through the objects
// published with AddObject.
//
// The time limit is kept by a watchdog thread that interrupts the engine when a run of script
// code passes its deadline; the engine is usable again for the next call. Time inside methods
// of published objects is not counted.
//
// Needs a QCoreApplication and must be used on the thread that created it.
std::unique_ptr<ScriptEngine> CreateQjsScriptEngine(std::string* error);

}  // namespace quorvel
