#include "outbox/spool.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quorvel::outbox {
namespace {

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool MakeFolder(const std::string& path, mode_t mode, std::string* error) {
  if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return true;
  *error = ErrnoText("cannot create " + path);
  return false;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  // Monitoring systems run their scripts with no environment at all.
  struct passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') return entry->pw_dir;
  return "";
}

}  // namespace

std::string Spool::Folder(State state) const { return root_ + "/" + StateName(state); }

bool Spool::IsSharedDrop() const {
  struct stat info {};
  return stat(Folder(State::Incoming).c_str(), &info) == 0 && (info.st_mode & S_ISVTX) != 0;
}

bool Spool::PrepareDrop(std::string* error) const {
  std::error_code ignored;
  std::filesystem::path parent = std::filesystem::path(root_).parent_path();
  if (!parent.empty() && !std::filesystem::exists(parent)) {
    std::filesystem::create_directories(parent, ignored);
  }
  return MakeFolder(root_, 0700, error) && MakeFolder(Folder(State::Incoming), 0700, error);
}

bool Spool::Prepare(std::string* error) const {
  if (!PrepareDrop(error)) return false;
  for (State state : {State::Queued, State::Sending, State::Sent, State::Failed})
    if (!MakeFolder(Folder(state), 0700, error)) return false;
  return MakeFolder(DamagedFolder(), 0700, error) && MakeFolder(LockFolder(), 0700, error);
}

bool Spool::Drop(const Message& message, std::string* error) const {
  // In the shared drop folder the service, another user, must read the file; no one else can
  // find it there, as the folder cannot be listed and the name holds 64 random bits.
  unsigned mode = IsSharedDrop() ? 0644 : 0600;
  return WriteFileAtomically(Folder(State::Incoming), message.id, FormatMessage(message), mode,
                             error);
}

std::vector<std::string> Spool::Names(State state) const {
  std::vector<std::string> names;
  std::error_code failure;
  for (const auto& entry : std::filesystem::directory_iterator(Folder(state), failure)) {
    std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] != '.') names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<Message> Spool::Load(State folder, const std::string& name,
                                   std::string* problem) const {
  std::string bytes;
  if (!ReadWholeFile(Folder(folder) + "/" + name, bytes, 4 << 20)) {
    *problem = errno == EFBIG ? "larger than 4 MiB" : ErrnoText("cannot read");
    return std::nullopt;
  }
  auto message = ParseMessage(bytes, problem);
  if (message && message->id != name) {
    *problem = "its Id line does not match its name";
    return std::nullopt;
  }
  return message;
}

bool Spool::Store(const Message& message, State from, std::string* error) const {
  // The new text is written where the file is, then the file is renamed into the folder of
  // its new state: a rename is atomic, so the message is never in two folders or in none.
  // After a crash between the two steps the State line tells where it belongs.
  if (!WriteFileAtomically(Folder(from), message.id, FormatMessage(message), 0600, error))
    return false;
  if (from == message.state) return true;
  std::string source = Folder(from) + "/" + message.id;
  std::string target = Folder(message.state) + "/" + message.id;
  if (rename(source.c_str(), target.c_str()) != 0) {
    *error = ErrnoText("cannot move " + source);
    return false;
  }
  if (!SyncFolder(Folder(message.state)) || !SyncFolder(Folder(from))) {
    *error = ErrnoText("cannot sync " + root_);
    return false;
  }
  return true;
}

bool Spool::Remove(State folder, const std::string& name, std::string* error) const {
  std::string path = Folder(folder) + "/" + name;
  if (unlink(path.c_str()) != 0) {
    *error = ErrnoText("cannot remove " + path);
    return false;
  }
  SyncFolder(Folder(folder));
  return true;
}

void Spool::SetAside(const std::string& folder, const std::string& name,
                     const std::string& reason) const {
  std::string ignored;
  WriteFileAtomically(DamagedFolder(), name + ".reason", OneLine(reason) + "\n", 0600, &ignored);
  std::string source = folder + "/" + name;
  std::string target = DamagedFolder() + "/" + name;
  if (rename(source.c_str(), target.c_str()) != 0) unlink(source.c_str());
  SyncFolder(DamagedFolder());
  SyncFolder(folder);
}

int Spool::RemoveStaleTemporaries(State folder, Seconds now, Seconds age) const {
  int removed = 0;
  std::error_code failure;
  for (const auto& entry : std::filesystem::directory_iterator(Folder(folder), failure)) {
    std::string path = entry.path().string();
    struct stat info {};
    if (!entry.path().filename().string().starts_with(".tmp-") || lstat(path.c_str(), &info) != 0 ||
        info.st_mtime > now - age)
      continue;
    removed += unlink(path.c_str()) == 0;
  }
  return removed;
}

std::optional<std::pair<State, std::string>> Spool::Find(const std::string& idPrefix,
                                                         std::string* error) const {
  std::vector<std::pair<State, std::string>> found;
  for (State state : {State::Queued, State::Sending, State::Sent, State::Failed}) {
    for (const std::string& name : Names(state)) {
      if (name == idPrefix) return std::make_pair(state, name);
      if (!idPrefix.empty() && name.starts_with(idPrefix)) found.emplace_back(state, name);
    }
  }
  if (found.size() == 1) return found.front();
  *error = found.empty() ? "no message " + idPrefix + " in " + root_
                         : "more than one message begins with " + idPrefix;
  return std::nullopt;
}

bool WriteFileAtomically(const std::string& folder, const std::string& name,
                         const std::string& bytes, unsigned mode, std::string* error) {
  std::string temporary = folder + "/.tmp-" + name + "-" + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                static_cast<mode_t>(mode));
  if (fd < 0) {
    *error = ErrnoText("cannot write in " + folder);
    return false;
  }
  // The mode is set again in case the umask took bits the reader needs.
  bool written =
      fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
  std::string target = folder + "/" + name;
  bool placed = written && rename(temporary.c_str(), target.c_str()) == 0;
  // Another user's drop folder cannot be opened to sync it; syncing its file system does it.
  bool synced = placed && (SyncFolder(folder) || (errno == EACCES && syncfs(fd) == 0));
  int saved = errno;
  close(fd);
  if (synced) return true;
  unlink(placed ? target.c_str() : temporary.c_str());
  errno = saved;
  *error = ErrnoText("cannot write " + target);
  return false;
}

bool SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = EINVAL;
    return false;
  }
  bytes.clear();
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > limit) {
      close(fd);
      errno = EFBIG;
      return false;
    }
  }
  close(fd);
  return true;
}

MessageLock::MessageLock(const Spool& spool, const std::string& id)
    : path_(spool.LockFolder() + "/" + id) {
  // A lock file removed by its holder after it was opened here would give a lock nobody else
  // sees, so the lock counts only while its file is still the one under the name.
  for (int tries = 0; tries < 3; ++tries) {
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return;
    }
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && stat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      fd_ = fd;
      return;
    }
    close(fd);
  }
}

MessageLock::~MessageLock() {
  if (fd_ >= 0) close(fd_);
}

void MessageLock::Discard() {
  if (fd_ >= 0) unlink(path_.c_str());
}

std::optional<OutboxChoice> ChooseOutbox(const std::string& option, const std::string& systemPath,
                                         std::string* error) {
  if (!option.empty()) return OutboxChoice{option, "--outbox"};
  const char* variable = std::getenv("QUORVEL_OUTBOX");
  if (variable != nullptr && variable[0] != '\0') return OutboxChoice{variable, "QUORVEL_OUTBOX"};
  struct stat info {};
  if (stat(systemPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return OutboxChoice{systemPath, "system"};
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/')
    return OutboxChoice{std::string(data) + "/quorvel/outbox", "user"};
  std::string home = HomeFolder();
  if (home.empty()) {
    *error = "no outbox: " + systemPath + " does not exist and there is no home folder";
    return std::nullopt;
  }
  return OutboxChoice{home + "/.local/share/quorvel/outbox", "user"};
}

}  // namespace quorvel::outbox
