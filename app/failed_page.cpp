#include "app/failed_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/text_codec.h"

namespace quorvel {
namespace {

// A byte order mark makes a browser read the kept markup as UTF-8 even where the page declares
// another charset in a meta element, which the serialised document keeps.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// Writes the bytes into a new file of mode 0600. A name that is taken (a link included) is
// never opened: the file would not be ours, and a link could point anywhere.
ErrorOr<void> WritePrivateFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ErrorOr<void>::Failure(std::strerror(errno));
  // The umask may only take bits away; the mode is set outright so that it is 0600 exactly.
  int failure = fchmod(fd, 0600) == 0 ? 0 : errno;
  for (size_t done = 0; failure == 0 && done < bytes.size();) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failure = written < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(written);
  }
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0) return {};
  // A part of a page is of no use to anyone.
  unlink(path.c_str());
  return ErrorOr<void>::Failure(std::strerror(failure));
}

}  // namespace

KeptPageFiles KeptPageFilesBeside(const std::string& logFile, const std::tm& time, int processId,
                                  int send) {
  // Only the file's own extension goes; a dot in a folder's name or at the start of a hidden
  // file's name stays.
  const size_t nameStart = logFile.rfind('/') == std::string::npos ? 0 : logFile.rfind('/') + 1;
  const size_t dot = logFile.rfind('.');
  std::string stem = dot != std::string::npos && dot > nameStart ? logFile.substr(0, dot) : logFile;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d-%d-%d", time.tm_year + 1900,
                time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec, processId,
                send);
  stem += stamp;
  return {stem + ".html", stem + ".png"};
}

bool SendPageWanted(const SendOutcome& outcome) {
  if (outcome.end == SendEnd::kRunQuit) return false;
  // A result of 200 without a judged page is a page that could not be read: sent as far as the
  // run is concerned, but the author needs to see it all the same.
  return outcome.result != 200 || !outcome.judged;
}

void FailedPageKeeper::AfterSend(const SendOutcome& outcome) {
  ++sends_;
  if (!s_.settings.debugMode || s_.stored.logFile.empty() || !SendPageWanted(outcome)) return;
  ErrorOr<std::optional<ShownPage>> read = s_.browser.ReadShownPage();
  if (!read) {
    s_.diagnose("FailedPage not saved: " + read.Reason());
    return;
  }
  // A send that failed before the browser showed anything leaves nothing to keep.
  if (!read.Value()) return;
  const ShownPage& page = *read.Value();
  KeptPageFiles files =
      KeptPageFilesBeside(s_.stored.logFile, s_.clock.LocalNow(), s_.processId, sends_);
  ErrorOr<std::string> markup = page.markup;
  if (markup) markup = kUtf8ByteOrderMark + markup.Value();
  std::string saved = Save(markup, files.markup);
  std::string picture = Save(page.screenshot, files.screenshot);
  if (!picture.empty()) saved += (saved.empty() ? "" : " ") + picture;
  if (!saved.empty()) s_.diagnose("FailedPage: " + saved);
}

std::string FailedPageKeeper::Save(const ErrorOr<std::string>& part, const std::string& path) {
  if (!part) {
    s_.diagnose("FailedPage not saved: " + path + ": " + part.Reason());
    return {};
  }
  ErrorOr<void> written = WritePrivateFile(path, part.Value());
  if (!written) {
    s_.diagnose("FailedPage not saved: " + path + ": " + written.Reason());
    return {};
  }
  return path;
}

}  // namespace quorvel
