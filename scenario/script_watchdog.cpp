#include "scenario/script_watchdog.h"

#include <unistd.h>

#include <QJSEngine>
#include <algorithm>
#include <cstdio>

namespace quorvel {
namespace {

// The resident memory of the process in bytes, or 0 when the system does not tell.
size_t ResidentBytes() {
  static const long kPageBytes = ::sysconf(_SC_PAGESIZE);
  FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long sizePages = 0;
  unsigned long long residentPages = 0;
  int read = std::fscanf(statm, "%llu %llu", &sizePages, &residentPages);
  std::fclose(statm);
  if (read != 2 || kPageBytes <= 0) return 0;
  return static_cast<size_t>(residentPages) * static_cast<size_t>(kPageBytes);
}

// How often the memory of a running script is looked at. A script that allocates as fast as
// the engine can gets a few dozen megabytes past the limit in that time.
constexpr std::chrono::milliseconds kMemoryPoll{20};

}  // namespace

ScriptWatchdog::ScriptWatchdog(std::chrono::milliseconds stuckGrace, std::function<void()> onStuck,
                               size_t memoryLimitBytes)
    : stuckGrace_(stuckGrace),
      onStuck_(std::move(onStuck)),
      memoryLimitBytes_(memoryLimitBytes),
      thread_([this] { Loop(); }) {}

ScriptWatchdog::~ScriptWatchdog() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wakeup_.notify_all();
  thread_.join();
}

void ScriptWatchdog::SetEngine(QJSEngine* engine) {
  std::lock_guard lock(mutex_);
  engine_ = engine;
}

void ScriptWatchdog::Arm(int milliseconds) {
  size_t resident = memoryLimitBytes_ > 0 ? ResidentBytes() : 0;
  std::lock_guard lock(mutex_);
  running_ = true;
  stopped_ = StopReason::kNone;
  stuckReported_ = false;
  armed_ = milliseconds > 0;
  remaining_ = std::chrono::milliseconds(milliseconds);
  deadline_ = Clock::now() + remaining_;
  residentAtStart_ = resident;
  pauses_ = 0;
  wakeup_.notify_all();
}

StopReason ScriptWatchdog::Disarm() {
  std::lock_guard lock(mutex_);
  running_ = false;
  armed_ = false;
  return stopped_;
}

void ScriptWatchdog::Pause() {
  std::lock_guard lock(mutex_);
  if (pauses_++ == 0 && armed_) remaining_ = deadline_ - Clock::now();
}

void ScriptWatchdog::Resume() {
  {
    std::lock_guard lock(mutex_);
    if (pauses_ == 0) return;
    if (--pauses_ == 0 && armed_) deadline_ = Clock::now() + remaining_;
  }
  wakeup_.notify_all();
}

bool ScriptWatchdog::WatchingMemory() const {
  return memoryLimitBytes_ > 0 && running_ && pauses_ == 0 && stopped_ == StopReason::kNone &&
         residentAtStart_ > 0;
}

void ScriptWatchdog::Interrupt(StopReason reason, Clock::time_point now) {
  armed_ = false;
  stopped_ = reason;
  stuckDeadline_ = now + stuckGrace_;
  if (engine_) engine_->setInterrupted(true);
}

bool ScriptWatchdog::CheckMemory(std::unique_lock<std::mutex>& lock) {
  if (!WatchingMemory()) return false;
  size_t start = residentAtStart_;
  lock.unlock();
  size_t resident = ResidentBytes();
  lock.lock();
  // The run may have ended, or another begun, while the file was read.
  if (WatchingMemory() && start == residentAtStart_ && resident > start &&
      resident - start > memoryLimitBytes_) {
    Interrupt(StopReason::kMemoryLimit, Clock::now());
    return true;
  }
  return false;
}

void ScriptWatchdog::Loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (CheckMemory(lock)) continue;
    // Reading the memory lets go of the lock, so everything is read afresh after it: a stop
    // asked in that moment has been signalled already, and a wait now would never end (the
    // destructor would wait for this thread for ever).
    if (stop_) break;
    Clock::time_point now = Clock::now();
    Clock::time_point nextMemoryCheck =
        WatchingMemory() ? now + kMemoryPoll : Clock::time_point::max();
    if (running_ && armed_ && pauses_ == 0) {
      if (now < deadline_) {
        wakeup_.wait_until(lock, std::min(deadline_, nextMemoryCheck));
        continue;
      }
      Interrupt(StopReason::kTimeLimit, now);
    } else if (running_ && stopped_ != StopReason::kNone && !stuckReported_ && pauses_ == 0 &&
               onStuck_) {
      // Script code stops at once when interrupted, but some built-in functions (joining
      // an array of four billion elements, say) check the flag only when they are done.
      if (now < stuckDeadline_) {
        wakeup_.wait_until(lock, stuckDeadline_);
        continue;
      }
      stuckReported_ = true;
      std::function<void()> onStuck = onStuck_;
      lock.unlock();
      onStuck();
      lock.lock();
    } else if (nextMemoryCheck != Clock::time_point::max()) {
      wakeup_.wait_until(lock, nextMemoryCheck);
    } else {
      wakeup_.wait(lock);
    }
  }
}

}  // namespace quorvel
