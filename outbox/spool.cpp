#include "outbox/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/base/user_folders.h"

namespace quorvel::outbox {
namespace {

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

ErrorOr<void> MakeFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return {};
  return ErrorOr<void>::Failure(ErrnoText("cannot create " + path));
}

}  // namespace

std::string Spool::Folder(State state) const { return root_ + "/" + StateName(state); }

bool Spool::IsSharedDrop() const {
  struct stat info {};
  return stat(Folder(State::Incoming).c_str(), &info) == 0 && (info.st_mode & S_ISVTX) != 0;
}

ErrorOr<void> Spool::PrepareDrop() const {
  std::error_code ignored;
  std::filesystem::path parent = std::filesystem::path(root_).parent_path();
  if (!parent.empty() && !std::filesystem::exists(parent)) {
    std::filesystem::create_directories(parent, ignored);
  }
  if (auto made = MakeFolder(root_, 0700); !made) return made;
  return MakeFolder(Folder(State::Incoming), 0700);
}

ErrorOr<void> Spool::Prepare() const {
  if (auto made = PrepareDrop(); !made) return made;
  for (State state : {State::Queued, State::Sending, State::Sent, State::Failed})
    if (auto made = MakeFolder(Folder(state), 0700); !made) return made;
  if (auto made = MakeFolder(DamagedFolder(), 0700); !made) return made;
  return MakeFolder(LockFolder(), 0700);
}

ErrorOr<void> Spool::CheckReadable() const {
  // The private part of the system outbox is its owner's, and its drop folder can be read by
  // no one else: a user who may not read them learns that once, not once per folder.
  for (const std::string& folder :
       {root_, Folder(State::Incoming), Folder(State::Queued), Folder(State::Sending),
        Folder(State::Sent), Folder(State::Failed)}) {
    if (access(folder.c_str(), R_OK | X_OK) != 0 && errno != ENOENT)
      return ErrorOr<void>::Failure(ErrnoText("cannot read the outbox " + root_));
  }
  return {};
}

ErrorOr<void> Spool::Drop(const Message& message) const {
  // In the shared drop folder the service, another user, must read the file; no one else can
  // find it there, as the folder cannot be listed and the name holds 64 random bits.
  unsigned mode = IsSharedDrop() ? 0644 : 0600;
  return WriteSpoolFile(Folder(State::Incoming), message.id, FormatMessage(message), mode);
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

std::vector<Spool::Entry> Spool::Entries(State state) const {
  std::vector<Entry> entries;
  const std::string folder = Folder(state);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    Entry found{name, entry->d_ino, entry->d_type == DT_REG};
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems do not tell the type in the listing.
      struct stat info {};
      found.regular = lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }
    entries.push_back(std::move(found));
  }
  closedir(dir);
  return entries;
}

ErrorOr<Message> Spool::Load(State folder, const std::string& name) const {
  std::string bytes;
  if (!ReadWholeFile(Folder(folder) + "/" + name, bytes, 4 << 20)) {
    return ErrorOr<Message>::Failure(errno == EFBIG ? "larger than 4 MiB"
                                                    : ErrnoText("cannot read"));
  }
  ErrorOr<Message> message = ParseMessage(bytes);
  if (message && message->id != name) {
    return ErrorOr<Message>::Failure("its Id line does not match its name");
  }
  return message;
}

ErrorOr<void> Spool::Store(const Message& message, State from) const {
  // The new text is written where the file is, then the file is renamed into the folder of
  // its new state: a rename is atomic, so the message is never in two folders or in none.
  // After a crash between the two steps the State line tells where it belongs.
  if (auto written = WriteSpoolFile(Folder(from), message.id, FormatMessage(message), 0600);
      !written || from == message.state)
    return written;
  std::string source = Folder(from) + "/" + message.id;
  std::string target = Folder(message.state) + "/" + message.id;
  if (rename(source.c_str(), target.c_str()) != 0) {
    return ErrorOr<void>::Failure(ErrnoText("cannot move " + source));
  }
  if (!SyncFolder(Folder(message.state)) || !SyncFolder(Folder(from))) {
    return ErrorOr<void>::Failure(ErrnoText("cannot sync " + root_));
  }
  return {};
}

ErrorOr<void> Spool::Remove(State folder, const std::string& name) const {
  std::string path = Folder(folder) + "/" + name;
  if (unlink(path.c_str()) != 0) return ErrorOr<void>::Failure(ErrnoText("cannot remove " + path));
  SyncFolder(Folder(folder));
  return {};
}

ErrorOr<void> Spool::SetAside(const std::string& folder, const std::string& name,
                              const std::string& reason, Sync sync) const {
  std::string source = folder + "/" + name;
  std::string target = DamagedFolder() + "/" + name;
  if (rename(source.c_str(), target.c_str()) != 0)
    return ErrorOr<void>::Failure(ErrnoText("cannot move it into " + DamagedFolder()));
  std::string text = OneLine(reason) + "\n";
  if (sync == Sync::Later) {
    // The reason is a help for the reader: written plainly, it reaches the disk with the
    // caller's one sync of the folders or later, and a crash costs at most the reason.
    int fd = open((target + ".reason").c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      (void)WriteAll(fd, text);
      close(fd);
    }
    return {};
  }
  SyncSetAside(folder);
  // The reason is a help for the reader; the file is set aside whether or not it is written.
  (void)WriteSpoolFile(DamagedFolder(), name + ".reason", text, 0600);
  return {};
}

void Spool::SyncSetAside(const std::string& folder) const {
  SyncFolder(DamagedFolder());
  SyncFolder(folder);
}

int Spool::RemoveOldDamaged(Seconds now, Seconds age) const {
  int removed = 0;
  const std::string folder = DamagedFolder();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> old;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    struct stat info {};
    if (name == "." || name == ".." || lstat((folder + "/" + name).c_str(), &info) != 0) continue;
    // A rename changes the time of the file's last change, which no writer can set back.
    if (info.st_ctime <= now - age) old.push_back(folder + "/" + name);
  }
  closedir(dir);
  for (const std::string& path : old) {
    // A folder of another user with something in it may not go; it is tried again next time.
    std::error_code failure;
    std::filesystem::remove_all(path, failure);
    removed += failure ? 0 : 1;
  }
  if (removed > 0) SyncFolder(folder);
  return removed;
}

int Spool::RemoveIdleLocks(Seconds now, Seconds age) const {
  int removed = 0;
  const std::string folder = LockFolder();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> idle;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    struct stat info {};
    if (!IsMessageId(name) || lstat((folder + "/" + name).c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_mtime > now - age)
      continue;
    idle.push_back(name);
  }
  closedir(dir);
  for (const std::string& id : idle) {
    // Taken without waiting: a lock someone holds stays. While it is held here nobody else
    // can take it, and one who opened the file before it went sees that the file under the
    // name is no longer the one locked, and makes a new one.
    MessageLock lock(*this, id);
    if (!lock.held()) continue;
    struct stat info {};
    if (lstat((Folder(State::Queued) + "/" + id).c_str(), &info) == 0 ||
        lstat((Folder(State::Sending) + "/" + id).c_str(), &info) == 0)
      continue;
    lock.Discard();
    ++removed;
  }
  return removed;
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

int Spool::RemoveStaleLeftovers(Seconds now, Seconds age) const {
  int removed = 0;
  std::error_code failure;
  for (const auto& entry : std::filesystem::directory_iterator(Folder(State::Incoming), failure)) {
    std::string name = entry.path().filename().string();
    std::string path = entry.path().string();
    struct stat info {};
    if (IsMessageId(name) || lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode) ||
        std::min(info.st_mtime, info.st_ctime) > now - age)
      continue;
    removed += unlink(path.c_str()) == 0;
  }
  return removed;
}

ErrorOr<std::pair<State, std::string>> Spool::Find(const std::string& idPrefix) const {
  std::vector<std::pair<State, std::string>> found;
  for (State state : {State::Queued, State::Sending, State::Sent, State::Failed}) {
    for (const std::string& name : Names(state)) {
      if (name == idPrefix) return std::make_pair(state, name);
      if (!idPrefix.empty() && name.starts_with(idPrefix)) found.emplace_back(state, name);
    }
  }
  if (found.size() == 1) return found.front();
  return ErrorOr<std::pair<State, std::string>>::Failure(
      found.empty() ? "no message " + idPrefix + " in " + root_
                    : "more than one message begins with " + idPrefix);
}

ErrorOr<void> WriteSpoolFile(const std::string& folder, const std::string& name,
                             const std::string& bytes, unsigned mode) {
  return WriteFileAtomically(folder, name, bytes, mode, FolderSync::Required);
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

ErrorOr<OutboxChoice> ChooseOutbox(const std::string& option, const std::string& systemPath) {
  if (!option.empty()) return OutboxChoice{option, "--outbox"};
  const char* variable = std::getenv("QUORVEL_OUTBOX");
  if (variable != nullptr && variable[0] != '\0') return OutboxChoice{variable, "QUORVEL_OUTBOX"};
  struct stat info {};
  if (stat(systemPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return OutboxChoice{systemPath, "system"};
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/')
    return OutboxChoice{std::string(data) + "/quorvel/outbox", "user"};
  // Monitoring systems run their scripts with no environment at all: HomeFolder() asks the
  // password database then.
  std::string home = HomeFolder();
  if (home.empty()) {
    return ErrorOr<OutboxChoice>::Failure("no outbox: " + systemPath +
                                          " does not exist and there is no home folder");
  }
  return OutboxChoice{home + "/.local/share/quorvel/outbox", "user"};
}

}  // namespace quorvel::outbox
