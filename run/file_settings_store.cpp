#include "run/file_settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run/settings_file.h"
#include "support/base/atomic_file.h"
#include "support/base/user_folders.h"
#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel {
namespace {

// The file holds seven values of at most a few hundred bytes; a far larger file is not ours.
constexpr off_t kMaxSettingsFileBytes = off_t{1024} * 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string Describe(const std::string& what, const std::string& path, int error) {
  // The path and the system's reason come from the file system in UTF-8.
  return what + UserTextToUtf8(path) + " (" + std::strerror(error) + ")";
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

enum class FileRead { Ok, Missing, Failed };

FileRead ReadWhole(const std::string& path, std::string& text, int& error, mode_t* mode = nullptr) {
  Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = errno;
    return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) {
    error = errno;
    return FileRead::Failed;
  }
  if (mode != nullptr) *mode = info.st_mode;
  if (!S_ISREG(info.st_mode)) {
    error = EISDIR;
    return FileRead::Failed;
  }
  if (info.st_size > kMaxSettingsFileBytes) {
    error = EFBIG;
    return FileRead::Failed;
  }
  text.clear();
  char buffer[8192];
  while (true) {
    ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return FileRead::Failed;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (static_cast<off_t>(text.size()) > kMaxSettingsFileBytes) {
      error = EFBIG;
      return FileRead::Failed;
    }
  }
  return FileRead::Ok;
}

std::string DamagedMessage(const std::string& path, const SettingsFileParse& parse) {
  return std::string("Файл настроек повреждён и не будет изменён: ") + UserTextToUtf8(path) +
         std::string(" (строка ") + std::to_string(parse.line) + ": " + parse.problem + ")";
}

}  // namespace

FileSettingsStore::FileSettingsStore(std::string path) : path_(std::move(path)) {}

void FileSettingsStore::SetValue(const std::string& name, const StoredValue& value) {
  const std::string kCannotStore = "Не удалось сохранить настройки в файл ";
  std::string folder = Folder(path_);
  if (!MakeFolders(folder)) throw Error(Describe(kCannotStore, path_, errno));

  // The lock lives in a file of its own: the settings file itself is replaced by every write,
  // and a lock on the replaced file would not keep out a run that opens the new one.
  std::string lockPath = path_ + ".lock";
  Descriptor lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) throw Error(Describe(kCannotStore, path_, errno));
  while (flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw Error(Describe(kCannotStore, path_, errno));
  }

  // Read what is stored now, under the lock, so a value another run stored a moment ago stays.
  StoredValues values;
  std::string text;
  int error = 0;
  mode_t mode = 0;
  switch (ReadWhole(path_, text, error, &mode)) {
    case FileRead::Missing:
      break;
    case FileRead::Failed:
      throw Error(Describe(kCannotStore, path_, error));
    case FileRead::Ok: {
      // A file its owner made read-only is left alone, even by a user whom the system would
      // let replace it.
      if ((mode & S_IWUSR) == 0 || access(path_.c_str(), W_OK) != 0) {
        throw Error(Describe("Файл настроек защищён от записи: ", path_, EACCES));
      }
      SettingsFileParse parse = ParseSettingsFile(text);
      if (!parse.ok) throw Error(DamagedMessage(path_, parse));
      values = std::move(parse.values);
      break;
    }
  }
  values[name] = value;
  std::string newText = FormatSettingsFile(values);

  // The file is made 0600; the rename keeps it.
  if (!WriteFileAtomically(folder, path_.substr(path_.rfind('/') + 1), newText, 0600,
                           FolderSync::BestEffort)) {
    throw Error(Describe(kCannotStore, path_, errno));
  }
}

std::optional<StoredValues> FileSettingsStore::ReadValues() {
  std::string text;
  int error = 0;
  if (ReadWhole(path_, text, error) != FileRead::Ok) return std::nullopt;
  SettingsFileParse parse = ParseSettingsFile(text);
  if (!parse.ok) throw Error(DamagedMessage(path_, parse));
  return std::move(parse.values);
}

std::string DefaultSettingsPath() { return ProgramConfigFolder() + "/settings.reg"; }

}  // namespace quorvel
