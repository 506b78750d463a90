/*
 * Replaces a file whole through a temporary sibling: WriteFileAtomically makes the temporary with
 * mkostemp, sets its mode, writes it with WriteAll, syncs it, renames it over the target and then
 * syncs the folder with SyncFolder. MakeFolders builds a folder and its parents for callers. Every
 * failure goes through Failure, which leaves the system error number in errno.
 */
#include "support/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel {
namespace {

ErrorOr<void> Failure(const std::string& what, int error) {
  std::string reason = what + ": " + std::strerror(error);
  // errno is set last, so it holds the error passed in whatever the calls before it did.
  errno = error;
  return ErrorOr<void>::Failure(std::move(reason));
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write that takes no bytes is reported as EIO, so the loop cannot spin forever.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool MakeFolders(const std::string& folder) {
  if (folder.empty() || folder == "/" || folder == ".") return true;
  struct stat info {};
  // An existing path counts only when it is a folder; a plain file of that name gives false.
  if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  size_t slash = folder.rfind('/');
  // Parents are made first: for "/a/b" this makes "/a", then "/a/b"; slash > 0 stops at the root.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) {
    return false;
  }
  // EEXIST also accepts a folder that another process made between the stat and the mkdir.
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  // The error of fsync is kept across close, which could overwrite errno.
  int saved = errno;
  close(fd);
  errno = saved;
  return synced;
}

ErrorOr<void> WriteFileAtomically(const std::string& folder, const std::string& name,
                                  std::string_view bytes, unsigned mode, FolderSync sync) {
  std::string temporary = folder + "/.tmp-" + name + "-XXXXXX";
  // mkostemp replaces the X's in place, so temporary then holds the real name.
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Failure("cannot write in " + folder, errno);
  // mkostemp makes the file 0600; the mode is set here whatever the umask would take.
  bool written =
      fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
  std::string target = folder + "/" + name;
  bool placed = written && rename(temporary.c_str(), target.c_str()) == 0;
  // Another user's drop folder cannot be opened to sync it; syncing its file system does it.
  bool synced = placed && (SyncFolder(folder) || (errno == EACCES && syncfs(fd) == 0));
  int saved = errno;
  close(fd);
  if (synced || (placed && sync == FolderSync::BestEffort)) return {};
  // Once renamed, the file now under the target name is removed; otherwise the temporary is.
  unlink(placed ? target.c_str() : temporary.c_str());
  return Failure("cannot write " + target, saved);
}

}  // namespace quorvel
