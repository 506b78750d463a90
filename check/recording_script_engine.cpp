/*
 * Wraps another script engine and appends each load of non-empty code and each function call to a
 * trace shared with its owner, in the order made. A failed load or call is written down too and
 * its exception thrown on, so callers see the same failure as with the wrapped engine.
 */
#include "check/recording_script_engine.h"

namespace quorvel::check {

RecordingScriptEngine::RecordingScriptEngine(std::unique_ptr<ScriptEngine> inner,
                                             std::shared_ptr<ScriptTrace> trace)
    : inner_(std::move(inner)), trace_(std::move(trace)) {}

void RecordingScriptEngine::AddCode(const std::string& text, const std::string& fileName) {
  if (text.empty()) {
    inner_->AddCode(text, fileName);
    return;
  }
  ScriptEvent event;
  event.kind = ScriptEvent::Kind::kLoad;
  event.name = fileName;
  try {
    inner_->AddCode(text, fileName);
  } catch (const ScriptError& error) {
    event.failure = error.failure();
    trace_->events.push_back(std::move(event));
    throw;
  } catch (const std::exception& error) {
    event.failure = ScriptFailure{ScriptFailureKind::kRuntime, error.what(), fileName, 0};
    trace_->events.push_back(std::move(event));
    throw;
  }
  trace_->events.push_back(std::move(event));
}

ScriptValue RecordingScriptEngine::Run(const std::string& name,
                                       const std::vector<ScriptValue>& args) {
  ScriptEvent event;
  event.kind = ScriptEvent::Kind::kCall;
  event.name = name;
  event.arguments = args;
  try {
    // The answer is written down only once the call has returned.
    ScriptValue answer = inner_->Run(name, args);
    event.answer = answer;
    trace_->events.push_back(std::move(event));
    return answer;
  } catch (const ScriptError& error) {
    event.failure = error.failure();
    trace_->events.push_back(std::move(event));
    throw;
  } catch (const std::exception& error) {
    // A failed call outside a script error names no file.
    event.failure = ScriptFailure{ScriptFailureKind::kRuntime, error.what(), "", 0};
    trace_->events.push_back(std::move(event));
    throw;
  }
}

}  // namespace quorvel::check
