#pragma once

#include <string>
#include <string_view>

#include "support/base/error_or.h"

namespace quorvel {

// What a failed sync of the folder means once the new file has its name.
enum class FolderSync {
  // The write counts only when the rename is on the disk: the new file is removed again and
  // the write fails (the outbox, whose files are the messages themselves).
  Required,
  // The file is in place and stays; a crash may bring back the old one (settings files).
  BestEffort,
};

// Replaces folder/name as a whole, so that a reader sees the old file or the whole new one and
// a run that ends in the middle leaves the old one: the bytes go to a temporary file
// ".tmp-<name>-XXXXXX" beside it (created exclusively, so a name another user placed in a
// shared folder is never followed), reach the disk, take the name, and the folder is synced.
// The file gets `mode` whatever the umask. A folder that cannot be opened to sync it (another
// user's drop folder) is synced through its file system.
//
// The failure's reason reads "cannot write in <folder>: <system reason>" when the temporary
// file could not be made and "cannot write <path>: <system reason>" after that; errno still
// holds the system's error number, for a caller that words the failure itself.
ErrorOr<void> WriteFileAtomically(const std::string& folder, const std::string& name,
                                  std::string_view bytes, unsigned mode, FolderSync sync);

// Writes every byte to the descriptor, again after an interrupted write; false (with errno)
// when the system refuses.
bool WriteAll(int fd, std::string_view bytes);

// Creates the folder and its missing parents, private to the user (0700); true when it is
// there, made now or before.
bool MakeFolders(const std::string& folder);

// Puts the folder's entries (a rename, a removal) on the disk; false when it cannot.
bool SyncFolder(const std::string& folder);

}  // namespace quorvel
