#include "root/code_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "browser/navigation.h"
#include "support/error.h"

namespace quorvel {

namespace {

// Capture groups above this number are never looked at for the picture address.
constexpr size_t kHighestAddressGroup = 14;

// Pictures bigger than this are not decoded: a code picture is small, and a page must not be
// able to make the program allocate without bound.
constexpr int kPictureAllocationLimitMegabytes = 64;

// The temporary pictures that exist right now, in fixed slots so that a signal handler can
// remove them: the run time limit and the signals end the process without unwinding the call
// that is waiting for the person.
struct PictureSlot {
  std::atomic<bool> used{false};
  char file[PATH_MAX] = {};
  char folder[PATH_MAX] = {};
};
PictureSlot pictureSlots[8];

// An exit() still removes what is left.
struct RemoveAtExit {
  ~RemoveAtExit() { RemovePendingCodePictures(); }
} removeAtExit;

PictureSlot* TakeSlot(const std::string& file, const std::string& folder) {
  if (file.size() >= PATH_MAX || folder.size() >= PATH_MAX) return nullptr;
  for (PictureSlot& slot : pictureSlots) {
    bool expected = false;
    if (slot.used.load() || !slot.used.compare_exchange_strong(expected, true)) continue;
    std::memcpy(slot.file, file.c_str(), file.size() + 1);
    std::memcpy(slot.folder, folder.c_str(), folder.size() + 1);
    return &slot;
  }
  return nullptr;  // more calls at once than slots: only the call itself removes its picture
}

void ReleaseSlot(PictureSlot* slot) {
  if (!slot) return;
  slot->file[0] = 0;
  slot->folder[0] = 0;
  slot->used.store(false);
}

// A private folder (0700) holding one private file (0600) for the downloaded picture. Both
// are removed with the object.
class TemporaryPicture {
 public:
  explicit TemporaryPicture(const std::string& root) {
    std::string base = root;
    if (base.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      base = (tmp && *tmp) ? tmp : "/tmp";
    }
    std::string folder = base + "/quorvel-code-XXXXXX";
    if (!mkdtemp(folder.data())) {
      throw Error("Cannot create a temporary folder in " + base + ": " + std::strerror(errno));
    }
    folder_ = folder;
    // The name ends in ".jpg" so that a picture whose content names no format is tried as JPEG.
    std::string file = folder_ + "/code-XXXXXX.jpg";
    int fd = mkstemps(file.data(), 4);
    if (fd < 0) {
      int error = errno;
      rmdir(folder_.c_str());
      throw Error("Cannot create a temporary file in " + folder_ + ": " + std::strerror(error));
    }
    close(fd);
    file_ = file;
    slot_ = TakeSlot(file_, folder_);
  }
  ~TemporaryPicture() {
    unlink(file_.c_str());
    rmdir(folder_.c_str());
    ReleaseSlot(slot_);
  }
  TemporaryPicture(const TemporaryPicture&) = delete;
  TemporaryPicture& operator=(const TemporaryPicture&) = delete;

  const std::string& Path() const { return file_; }

 private:
  std::string folder_;
  std::string file_;
  PictureSlot* slot_ = nullptr;
};

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = true;
  for (size_t offset = 0; offset < bytes.size() && written;) {
    ssize_t n = write(fd, bytes.data() + offset, bytes.size() - offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
    } else {
      offset += static_cast<size_t>(n);
    }
  }
  return close(fd) == 0 && written;
}

QImage ReadPicture(const QString& path, const char* format, std::string* formatName) {
  QImageReader reader;
  // The limit is one for every reader of the process.
  QImageReader::setAllocationLimit(kPictureAllocationLimitMegabytes);
  reader.setFileName(path);
  if (format) {
    reader.setFormat(format);
  } else {
    reader.setDecideFormatFromContent(true);
  }
  // The format is asked for before reading: afterwards the reader no longer names it.
  const QByteArray detected = reader.format();
  QImage image = reader.read();
  if (!image.isNull()) *formatName = detected.toLower().toStdString();
  return image;
}

}  // namespace

void RemovePendingCodePictures() {
  for (PictureSlot& slot : pictureSlots) {
    if (!slot.used.load()) continue;
    if (slot.file[0] != 0) unlink(slot.file);
    if (slot.folder[0] != 0) rmdir(slot.folder);
  }
}

std::string GetBodyHTML(Browser& browser, DocumentId document) {
  return browser.BodyOuterHtml(document);
}

std::string GetFramesHTML(Browser& browser) {
  std::string text;
  size_t frameCount = 0;
  std::vector<FrameInfo> frames;
  try {
    text = GetBodyHTML(browser, DocumentId{});
    frames = browser.Frames();
    frameCount = frames.size();
  } catch (const Error&) {
    frameCount = 0;
  }
  if (frameCount == 0) return GetBodyHTML(browser, DocumentId{});

  for (const FrameInfo& frame : frames) {
    // A frame the browser cannot reach ends the collection, as does one whose body cannot be
    // read; the text gathered so far is kept.
    if (!frame.readable) break;
    try {
      text += GetBodyHTML(browser, frame.id);
    } catch (const Error&) {
      break;
    }
  }
  return text;
}

bool DownloadFile(Browser& browser, const std::string& address, const std::string& path) {
  try {
    return WriteWholeFile(path, browser.Download(address));
  } catch (...) {
    return false;
  }
}

std::optional<std::string> PictureAddress(MatchPattern& matcher, const std::string& home,
                                          const std::string& mask, const std::string& pageText) {
  matcher.SetMatchPattern(mask);
  std::optional<MatchPattern::Match> match = matcher.Search(pageText);
  if (!match) return std::nullopt;
  // The highest group that took part gives the address; the whole match when none did.
  for (size_t group = std::min(match->groups.size(), kHighestAddressGroup); group > 0; --group) {
    if (match->groups[group - 1]) return home + *match->groups[group - 1];
  }
  return home + match->whole;
}

CodePicture DecodePicture(const std::string& path) {
  CodePicture picture;
  picture.filePath = path;
  const QString file = QString::fromLocal8Bit(path.c_str());
  picture.image = ReadPicture(file, nullptr, &picture.format);
  if (picture.image.isNull()) picture.image = ReadPicture(file, "jpg", &picture.format);
  if (picture.image.isNull()) picture.format.clear();
  return picture;
}

CodeRequest::CodeRequest(BrowserEnvironment& environment, CodePrompt& prompt,
                         CodeRequestOptions options)
    : environment_(environment), prompt_(prompt), options_(std::move(options)) {}

std::string CodeRequest::RequestCode(const std::string& home, const std::string& mask) {
  try {
    return Request(home, mask);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

bool CodeRequest::WaitUntilComplete() {
  // Before the first page (a call at the top level of a scenario, or in the first Request)
  // there is nothing to search and nothing will come without a request: no wait.
  return WaitForPageComplete(environment_, options_.readyPollMilliseconds) == PageWait::Complete;
}

std::string CodeRequest::Request(const std::string& home, const std::string& mask) {
  if (!WaitUntilComplete()) return {};
  std::string pageText;
  {
    Browser& browser = environment_.currentBrowser();
    if (browser.HasDocument()) pageText = browser.SavedMarkup();
  }
  if (!WaitUntilComplete()) return {};
  {
    // A page with one frame is searched in its own markup; with more, in the bodies of the
    // top document and of every frame.
    Browser& browser = environment_.currentBrowser();
    if (browser.HasDocument() && browser.Frames().size() > 1) pageText = GetFramesHTML(browser);
  }

  std::optional<std::string> address = PictureAddress(environment_.matcher, home, mask, pageText);
  if (!address) return {};

  TemporaryPicture temporary(options_.temporaryRoot);
  if (!DownloadFile(environment_.currentBrowser(), *address, temporary.Path())) return {};
  return prompt_.AskCode(DecodePicture(temporary.Path())).value_or(std::string());
}

}  // namespace quorvel
