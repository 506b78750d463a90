#include "run/file_run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "run/stored_secrets.h"
#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel {
namespace {

// Closes the descriptor on every way out of WriteLog.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

FileRunLog::FileRunLog(const RunSettings& settings, const StoredSettings& stored,
                       const Clock& clock, MessageBoxes& boxes)
    : settings_(settings), stored_(stored), clock_(clock), boxes_(boxes) {}

void FileRunLog::WriteLog(const std::string& text) {
  // Every entry passes the mask, whoever wrote it: an address, a header, a form body or a
  // script's error may carry a password that the scenario put there.
  std::string line = BuildLogLine(clock_.LocalNow(), settings_.markFlag, settings_.mark,
                                  StoredSecretsMask(stored_).Apply(text));
  const std::string& path = stored_.logFile;
  if (path.empty()) return;

  // O_APPEND places every write at the end of the file at the moment of writing, so two runs
  // appending to one log never overwrite each other's lines. A new log gets the mode the
  // process's umask leaves, so that a group that watches the log can be let read it.
  Descriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    boxes_.Show(
        TaggedText(LocationTag::LogOpenFailed, std::string("Ошибка открытия файла: ") + path),
        MessageIcon::Error);
    return;
  }
  try {
    // The log stays Windows-1251 for its readers; a character it lacks is written as "?".
    line = Utf8ToCp1251Lossy(line) + "\r\n";
    ssize_t written;
    do {
      written = write(fd.get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(line.size())) {
      boxes_.Show(
          TaggedText(LocationTag::LogShortWrite, std::string("Ошибка записи в файл: ") + path),
          MessageIcon::Error);
    }
  } catch (const std::exception& failure) {
    boxes_.Show(TaggedText(LocationTag::LogWriteFailed,
                           std::string("Ошибка записи в файл: ") + failure.what()),
                MessageIcon::Error);
  }
}

}  // namespace quorvel
