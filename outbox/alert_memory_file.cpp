/*
 * Keeps the listener's memory in a file in the outbox folder. AlertMemoryLock holds an exclusive
 * flock on a lock file for its lifetime, which serialises webhooks. LoadAlertMemory reads and
 * parses the memory file and sets a damaged one aside. SaveAlertMemory replaces the file as a
 * whole.
 */
#include "outbox/alert_memory_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "outbox/spool.h"
#include "support/base/atomic_file.h"

namespace quorvel::outbox {
namespace {

// A memory of 10000 alerts takes about 1.5 MB; anything much larger was not written here.
constexpr size_t kLargestMemory = size_t{16} << 20;

}  // namespace

AlertMemoryLock::AlertMemoryLock(const std::string& folder) {
  std::string path = folder + "/listen-memory.lock";
  // O_NOFOLLOW refuses a symbolic link at the lock path; the 0600 mode applies only when the file
  // is created.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    reason_ = "cannot open " + path + ": " + std::strerror(errno);
    return;
  }
  // An interrupted wait is retried; any other error closes the descriptor, leaving fd_ at -1 so
  // held() is false.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    reason_ = "cannot lock " + path + ": " + std::strerror(errno);
    close(fd);
    return;
  }
  fd_ = fd;
}

AlertMemoryLock::~AlertMemoryLock() {
  if (fd_ >= 0) close(fd_);
}

ErrorOr<LoadedAlertMemory> LoadAlertMemory(const std::string& folder, AlertMemoryLimits limits) {
  std::string path = folder + "/" + kAlertMemoryName;
  std::string bytes;
  // A file over the bound fails to read instead of being loaded whole.
  if (!ReadWholeFile(path, bytes, kLargestMemory)) {
    // A missing file is an empty memory with no note.
    if (errno == ENOENT) return LoadedAlertMemory{AlertMemory(limits), ""};
    if (errno != EFBIG && errno != EINVAL) {
      return ErrorOr<LoadedAlertMemory>::Failure("cannot read " + path + ": " +
                                                 std::strerror(errno));
    }
    // An empty text fails Parse, so such a file is set aside like a damaged one.
    bytes.clear();  // too large, or not a regular file: not a memory written here
  }
  ErrorOr<AlertMemory> memory = AlertMemory::Parse(bytes, limits);
  if (memory) return LoadedAlertMemory{memory.ReleaseValue(), ""};
  std::string aside = path + ".damaged";
  std::string note = path + " is damaged (" + memory.Reason() + "); ";
  // When the rename fails, the load fails rather than starting empty while the damaged file stays
  // in place.
  if (std::rename(path.c_str(), aside.c_str()) != 0) {
    return ErrorOr<LoadedAlertMemory>::Failure(note + "cannot move it to " + aside + ": " +
                                               std::strerror(errno));
  }
  return LoadedAlertMemory{AlertMemory(limits),
                           note + "moved to " + aside + ", and starting with an empty memory"};
}

ErrorOr<void> SaveAlertMemory(const std::string& folder, const AlertMemory& memory) {
  return WriteFileAtomically(folder, kAlertMemoryName, memory.Format(), 0600, FolderSync::Required);
}

}  // namespace quorvel::outbox
