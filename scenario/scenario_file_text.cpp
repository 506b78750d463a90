/*
 * Turns the bytes of a scenario file into UTF-8 text and records which encoding they were read as.
 * ReadScenarioFile opens the path, refuses directories and reads in chunks until end of file or
 * until the size passes kMaxScenarioFileBytes. It then passes the bytes to
 * DecodeScenarioFileBytes, which checks three cases in order: a UTF-8 byte-order mark, then valid
 * UTF-8 with a non-ASCII character, then Windows-1251 for the rest. Read failures are thrown as
 * Error, naming the path and the system's reason.
 */
#include "scenario/scenario_file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel {
namespace {

// Closes the descriptor on every way out.
struct FileDescriptor {
  // -1 means no descriptor, so the destructor closes nothing when open failed.
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

const char* ScenarioEncodingName(ScenarioEncoding encoding) {
  switch (encoding) {
    case ScenarioEncoding::kAscii:
      return "ASCII";
    case ScenarioEncoding::kUtf8:
      return "UTF-8";
    case ScenarioEncoding::kUtf8WithBom:
      return "UTF-8 with BOM";
    case ScenarioEncoding::kWindows1251:
      return "Windows-1251";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "";
}

ScenarioFileText DecodeScenarioFileBytes(std::string_view bytes) {
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  ScenarioFileText file;
  // substr clamps to the input's length, so a file shorter than three bytes never matches the
  // mark.
  if (bytes.substr(0, 3) == kByteOrderMark) {
    // The mark says UTF-8 even when the rest is plain ASCII.
    file.encoding = ScenarioEncoding::kUtf8WithBom;
    // Bytes that are not UTF-8 behind the mark become "?".
    file.text = CharsetToUtf8(bytes.substr(3), "utf-8").value_or("");
    return file;
  }
  // ASCII is also valid UTF-8, so this test needs a non-ASCII character; pure ASCII falls through
  // and is labelled kAscii.
  if (IsUtf8WithNonAscii(bytes)) {
    file.encoding = ScenarioEncoding::kUtf8;
    file.text = bytes;
    return file;
  }
  const bool ascii = IsAscii(bytes);
  file.encoding = ascii ? ScenarioEncoding::kAscii : ScenarioEncoding::kWindows1251;
  // ASCII bytes mean the same in Windows-1251 and UTF-8, so both cases share this conversion.
  file.text = Cp1251ToUtf8(bytes);
  return file;
}

std::string ReadScenarioFileText(const std::string& path) { return ReadScenarioFile(path).text; }

ScenarioFileText ReadScenarioFile(const std::string& path) {
  FileDescriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    throw Error("The scenario file " + path + " cannot be read: " + std::strerror(errno));
  }
  struct stat info {};
  // Opening a directory read-only succeeds on POSIX, so it is refused here with EISDIR's text. A
  // failing fstat is not an error at this point.
  if (::fstat(file.fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    throw Error("The scenario file " + path + " cannot be read: " + std::strerror(EISDIR));
  }

  // Read at most one byte past the limit, so a device that never ends cannot hold the run.
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried instead of failing.
      if (errno == EINTR) continue;
      throw Error("The scenario file " + path + " cannot be read: " + std::strerror(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // Checked after each chunk. With the 8 MiB limit, a file of exactly 8,388,608 bytes passes
    // after 128 full reads; one more byte throws.
    if (bytes.size() > kMaxScenarioFileBytes) {
      throw Error("The scenario file " + path + " is too large: a scenario may have at most " +
                  std::to_string(kMaxScenarioFileBytes) + " bytes.");
    }
  }

  return DecodeScenarioFileBytes(bytes);
}

}  // namespace quorvel
