#pragma once

#include <string>

#include "outbox/alert_memory.h"
#include "support/base/error_or.h"

namespace quorvel::outbox {

// The listener's memory on disk, in the outbox's folder: "listen-memory.json", replaced as a
// whole on every change so that a crash leaves the old memory or the new one, and
// "listen-memory.lock", the lock a webhook holds from reading the memory to writing it back.
inline constexpr char kAlertMemoryName[] = "listen-memory.json";

// An exclusive flock on the memory's lock file, held until the object goes. Every open of the
// file is a lock of its own, so it orders the threads of one listener as well as two
// listeners of one outbox.
class AlertMemoryLock {
 public:
  // Waits until the lock is held, or fails to make its file (held() is then false).
  explicit AlertMemoryLock(const std::string& folder);
  ~AlertMemoryLock();
  AlertMemoryLock(const AlertMemoryLock&) = delete;
  AlertMemoryLock& operator=(const AlertMemoryLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Why it is not held.
  const std::string& reason() const { return reason_; }

 private:
  int fd_ = -1;
  std::string reason_;
};

struct LoadedAlertMemory {
  AlertMemory memory;
  // Empty, or what went wrong with the file on the way (it was damaged and set aside).
  std::string note;
};

// The memory in the folder; no file is an empty memory. A file that is not a memory is moved
// aside to "listen-memory.json.damaged" and the memory starts empty: the alerts it would have
// held may be queued once more, which is better than refusing every webhook. Fails only when
// the file cannot be read.
ErrorOr<LoadedAlertMemory> LoadAlertMemory(const std::string& folder, AlertMemoryLimits limits);

// Writes the memory in place of the old one (private to the user), on the disk before it
// returns.
ErrorOr<void> SaveAlertMemory(const std::string& folder, const AlertMemory& memory);

}  // namespace quorvel::outbox
