#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

class QJSEngine;

namespace quorvel {

// Why the watchdog stopped a run.
enum class StopReason { kNone, kTimeLimit, kMemoryLimit };

// Interrupts the engine when one run of script code passes its deadline or makes the process
// grow by more than the memory limit. Runs are armed and disarmed on the engine's thread; the
// watchdog thread only ever calls setInterrupted, which QJSEngine allows from any thread, and,
// as a last resort, the stuck handler.
//
// The engine's heap cannot be asked for its size from another thread, so the memory a run
// uses is the growth of the process's resident memory since the run started. Everything the
// process allocates during the run counts, the program's work for the script included, and
// memory that the engine keeps from earlier runs does not.
class ScriptWatchdog {
 public:
  // onStuck runs on the watchdog thread when a stopped run has not come back stuckGrace after
  // it was stopped. memoryLimitBytes 0 means no memory limit. Starts the watchdog thread and
  // raises std::system_error when it cannot.
  ScriptWatchdog(std::chrono::milliseconds stuckGrace, std::function<void()> onStuck,
                 size_t memoryLimitBytes);
  ~ScriptWatchdog();
  ScriptWatchdog(const ScriptWatchdog&) = delete;
  ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

  // The engine to interrupt; null while there is none.
  void SetEngine(QJSEngine* engine);

  size_t MemoryLimitBytes() const { return memoryLimitBytes_; }

  // Starts the clock for one run; milliseconds <= 0 leaves the run without a time limit.
  void Arm(int milliseconds);
  // Ends the run and tells whether the watchdog stopped it, and why.
  StopReason Disarm();

  // Brackets a call into the program, whose time does not count.
  void Pause();
  void Resume();

 private:
  using Clock = std::chrono::steady_clock;

  // Whether the memory limit is watched at this moment: while script code runs, not while
  // the program works for it, and only until the watchdog has stopped the run.
  bool WatchingMemory() const;
  void Interrupt(StopReason reason, Clock::time_point now);
  // Stops the run when it has grown past the memory limit; tells whether it did. Called with
  // the lock held, which it lets go while it reads the process's memory.
  bool CheckMemory(std::unique_lock<std::mutex>& lock);
  void Loop();

  const std::chrono::milliseconds stuckGrace_;
  const std::function<void()> onStuck_;
  const size_t memoryLimitBytes_;
  std::mutex mutex_;
  std::condition_variable wakeup_;
  QJSEngine* engine_ = nullptr;
  bool stop_ = false;
  bool running_ = false;
  bool armed_ = false;
  StopReason stopped_ = StopReason::kNone;
  bool stuckReported_ = false;
  int pauses_ = 0;
  size_t residentAtStart_ = 0;
  Clock::time_point deadline_;
  Clock::time_point stuckDeadline_;
  Clock::duration remaining_{};
  std::thread thread_;  // Last, so that it starts after every member above exists.
};

}  // namespace quorvel
