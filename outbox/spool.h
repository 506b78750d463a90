#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "outbox/message.h"
#include "support/base/atomic_file.h"
#include "support/base/error_or.h"

namespace quorvel::outbox {

// The outbox on disk: a folder per state (incoming, queued, sending, sent, failed), "damaged"
// for files set aside and "locks" for the per-message locks. Every file is written whole to a
// hidden temporary name, synced, renamed into place and its folder synced, so that a crash
// leaves either the old file or the new one, never a part.
class Spool {
 public:
  explicit Spool(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }
  std::string Folder(State state) const;
  std::string DamagedFolder() const { return root_ + "/damaged"; }
  std::string LockFolder() const { return root_ + "/locks"; }

  // The system outbox's drop folder is writable by everyone and readable by no one (1733).
  bool IsSharedDrop() const;

  // Makes the folders that are missing (private ones 0700); the drop folder of the system
  // outbox comes from the package and is left as it is.
  ErrorOr<void> Prepare() const;
  // Only what send needs: the outbox and its drop folder.
  ErrorOr<void> PrepareDrop() const;
  // Whether the caller may read every folder of the outbox that exists; the failure is the one
  // line a command prints ("cannot read the outbox DIR: Permission denied").
  ErrorOr<void> CheckReadable() const;

  // Puts a new message into the drop folder.
  ErrorOr<void> Drop(const Message& message) const;

  // The names of the message files in a folder (hidden temporary files left out), sorted.
  std::vector<std::string> Names(State state) const;
  // The same entries as the directory itself tells them, unsorted: a scan that costs no look
  // at each file, whatever lies there.
  struct Entry {
    std::string name;
    ino_t inode = 0;
    bool regular = false;  // a regular file, not a folder, link, FIFO, socket or device
  };
  std::vector<Entry> Entries(State state) const;
  // The message in folder/name; fails with what is wrong with the file.
  ErrorOr<Message> Load(State folder, const std::string& name) const;
  // Writes the message into the folder of its state; when it was read from another folder,
  // the old file goes. The new file is in place before the old one is removed.
  ErrorOr<void> Store(const Message& message, State from) const;
  ErrorOr<void> Remove(State folder, const std::string& name) const;
  // Moves a file out of the way into "damaged", with a file "<name>.reason" beside it. A file
  // that cannot be moved stays where it is, and the failure says why: the outbox never deletes
  // what may be someone's message.
  // With Sync::Later the folders are not synced and the reason file not flushed: the caller
  // syncs both folders once after setting many aside (SyncSetAside).
  enum class Sync { Now, Later };
  ErrorOr<void> SetAside(const std::string& folder, const std::string& name,
                         const std::string& reason, Sync sync = Sync::Now) const;
  void SyncSetAside(const std::string& folder) const;
  // Removes what was set aside longer ago than the given age (by the time it was moved, which
  // its writer cannot set), folders with what they hold. Returns how many went.
  int RemoveOldDamaged(Seconds now, Seconds age) const;
  // Removes the lock files, older than the given age, of messages that are neither queued nor
  // being sent, each only while holding its lock, so that a lock in use is never removed.
  int RemoveIdleLocks(Seconds now, Seconds age) const;
  // Removes hidden temporary files older than the given age, left by a writer that died
  // before it could rename them into place. Returns how many went.
  int RemoveStaleTemporaries(State folder, Seconds now, Seconds age) const;
  // Removes what is left in the drop folder that is no message and that nothing takes in: dot
  // files (a temporary file of send's among them) and names that are not message ids, once
  // they are older than the given age by their change of contents or of status, whichever is
  // older (a writer can set the one, not the other). Folders are left alone. Returns how many
  // went.
  int RemoveStaleLeftovers(Seconds now, Seconds age) const;
  // Finds a message by id or a unique beginning of one in the given folders.
  ErrorOr<std::pair<State, std::string>> Find(const std::string& idPrefix) const;

 private:
  std::string root_;
};

// Writes a file of the outbox as a whole (support/base/atomic_file.h): it counts only once its
// folder is synced, since the files are the messages themselves.
ErrorOr<void> WriteSpoolFile(const std::string& folder, const std::string& name,
                             const std::string& bytes, unsigned mode);
bool ReadWholeFile(const std::string& path, std::string& bytes, size_t limit);

// The per-message lock: an flock on locks/<id>. Two processes never hold it at once, and the
// kernel drops it when its holder dies, which is how a cut-off attempt is told from a running
// one.
class MessageLock {
 public:
  MessageLock(const Spool& spool, const std::string& id);
  ~MessageLock();
  MessageLock(const MessageLock&) = delete;
  MessageLock& operator=(const MessageLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Removes the lock file while still holding it: for messages that are done.
  void Discard();

 private:
  std::string path_;
  int fd_ = -1;
};

// Which outbox a command uses, and why.
struct OutboxChoice {
  std::string path;
  std::string source;  // "--outbox", "QUORVEL_OUTBOX", "system", "user"
};

// --outbox, else QUORVEL_OUTBOX, else the system outbox when it exists, else
// $XDG_DATA_HOME/quorvel/outbox or ~/.local/share/quorvel/outbox, the home taken from the
// password database when HOME is unset.
ErrorOr<OutboxChoice> ChooseOutbox(const std::string& option, const std::string& systemPath);

}  // namespace quorvel::outbox
