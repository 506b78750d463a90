// Small helpers shared by the fuzz targets.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quorvel::fuzzing {

// A broken invariant ends the run with a crash report, as a sanitizer finding does.
inline void Check(bool condition) {
  if (!condition) std::abort();
}

// Reads the input from the front: single bytes for choices, zero-terminated texts, the rest.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  uint8_t Byte() {
    if (rest_.empty()) return 0;
    uint8_t byte = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }
  // The text up to the next zero byte, which is taken off too; everything when there is none.
  std::string Text() {
    size_t zero = rest_.find('\0');
    std::string text(rest_.substr(0, zero));
    rest_.remove_prefix(zero == std::string_view::npos ? rest_.size() : zero + 1);
    return text;
  }
  std::string Rest() {
    std::string text(rest_);
    rest_ = {};
    return text;
  }

 private:
  std::string_view rest_;
};

// Removes every blank and control byte, for comparing texts whose cutting trims them.
inline std::string WithoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) > ' ') out.push_back(c);
  }
  return out;
}

// Removes every CR and LF, for comparing texts whose line ends are rewritten.
inline std::string WithoutLineEnds(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// One scratch file per fuzz process, for readers that take a path: created on the first call
// as /tmp/quorvel-fuzz-<name>-XXXXXX<suffix>, the suffix kept because some readers choose by it.
inline std::string ScratchFile(const std::string& name, const std::string& suffix = "") {
  static std::string path = [&] {
    std::string pattern = "/tmp/quorvel-fuzz-" + name + "-XXXXXX" + suffix;
    int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    Check(fd >= 0);
    close(fd);
    return pattern;
  }();
  return path;
}

}  // namespace quorvel::fuzzing
