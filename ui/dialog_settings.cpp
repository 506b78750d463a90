#include "ui/dialog_settings.h"
#include "support/text_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace quorvel {

namespace {

const char kSection[] = "Settings";
const char kKey[] = "Image";

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// True for a "[name]" line, whose name it gives.
bool SectionName(const std::string& line, std::string* name) {
  std::string trimmed = Trim(line);
  if (trimmed.size() < 2 || trimmed.front() != '[') return false;
  size_t close = trimmed.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(trimmed.substr(1, close - 1));
  return true;
}

// The key of a "key=value" line; false for comments and lines without "=".
bool KeyAndValue(const std::string& line, std::string* key, std::string* value) {
  std::string trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return false;
  size_t equals = trimmed.find('=');
  if (equals == std::string::npos) return false;
  *key = Trim(trimmed.substr(0, equals));
  *value = Trim(trimmed.substr(equals + 1));
  return true;
}

// A whole decimal integer with an optional sign; anything else is not a number.
bool ParseInteger(const std::string& text, long long* number) {
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  long long result = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    if (result < 1000000000000LL) result = result * 10 + (text[i] - '0');
  }
  *number = text[0] == '-' ? -result : result;
  return true;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  if (!in) return lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return true;
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) {
    return false;
  }
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string DialogSettings::DefaultPath() {
  std::string base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/quorvel/quorvel.ini";
}

bool DialogSettings::ReadImage() const {
  bool inSection = false;
  for (const std::string& line : ReadLines(path_)) {
    std::string name, key, value;
    if (SectionName(line, &name)) {
      inSection = EqualsIgnoringAsciiCase(name, kSection);
      continue;
    }
    if (inSection && KeyAndValue(line, &key, &value) && EqualsIgnoringAsciiCase(key, kKey)) {
      long long number = 0;
      return ParseInteger(value, &number) && number != 0;
    }
  }
  return false;
}

bool DialogSettings::WriteImage(bool stretch) const {
  std::vector<std::string> lines = ReadLines(path_);
  const std::string entry = std::string(kKey) + "=" + (stretch ? "1" : "0");

  // Replace the key where it stands; otherwise add it at the end of the section, or add the
  // section at the end of the file.
  bool inSection = false, done = false;
  size_t sectionEnd = std::string::npos;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string name, key, value;
    if (SectionName(lines[i], &name)) {
      if (inSection) break;
      inSection = EqualsIgnoringAsciiCase(name, kSection);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (KeyAndValue(lines[i], &key, &value) && EqualsIgnoringAsciiCase(key, kKey)) {
      bool crlf = !lines[i].empty() && lines[i].back() == '\r';
      lines[i] = entry + (crlf ? "\r" : "");
      done = true;
    } else if (!Trim(lines[i]).empty()) {
      sectionEnd = i + 1;
    }
  }
  if (!done) {
    if (sectionEnd != std::string::npos) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), entry);
    } else {
      lines.push_back(std::string("[") + kSection + "]");
      lines.push_back(entry);
    }
  }

  std::string folder;
  size_t slash = path_.find_last_of('/');
  if (slash != std::string::npos) folder = path_.substr(0, slash);
  if (!MakeFolders(folder)) return false;

  std::string text;
  for (const std::string& line : lines) text += line + "\n";

  std::string temporary = path_ + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  bool written = true;
  for (size_t offset = 0; offset < text.size() && written;) {
    ssize_t n = write(fd, text.data() + offset, text.size() - offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      written = false;
    else
      offset += static_cast<size_t>(n);
  }
  written = fsync(fd) == 0 && written;
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace quorvel
