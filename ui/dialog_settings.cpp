/*
 * Reads and writes one integer key, Image in section Settings, of a text file of sections and
 * key=value lines. Lines are kept raw, with any CR left on them, and SectionName and KeyAndValue
 * trim and classify each one; names compare without ASCII case. ReadStretch decides on the first
 * matching key in any Settings section. StoreStretch changes or inserts that key in the first
 * Settings section, keeping every other line, then creates the folder and replaces the file with
 * mode 0600.
 */
#include "ui/dialog_settings.h"

#include <fstream>
#include <vector>

#include "support/base/atomic_file.h"
#include "support/base/text_utils.h"
#include "support/base/user_folders.h"

namespace quorvel {

namespace {

const char kSection[] = "Settings";
const char kKey[] = "Image";

// True for a "[name]" line, whose name it gives.
bool SectionName(const std::string& line, std::string* name) {
  std::string trimmed = Trim(line);
  // An empty line, a lone "[" or "[ab" with no "]" is not a section; text after "]" is ignored.
  if (trimmed.size() < 2 || trimmed.front() != '[') return false;
  size_t close = trimmed.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(trimmed.substr(1, close - 1));
  return true;
}

// The key of a "key=value" line; false for comments and lines without "=".
bool KeyAndValue(const std::string& line, std::string* key, std::string* value) {
  std::string trimmed = Trim(line);
  // Lines starting with ";" or "#" are comments, so ";Image=1" never counts.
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
  // A single leading sign is allowed; "+" or "-" alone is not a number.
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  long long result = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    // Growth stops once the value reaches 10^12, so a long run of digits cannot overflow. Only
    // zero against non-zero matters: "0000" stays 0, and any non-zero value stays non-zero.
    if (result < 1000000000000LL) result = result * 10 + (text[i] - '0');
  }
  *number = text[0] == '-' ? -result : result;
  return true;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  // Binary mode keeps each CR on its line, which lets StoreStretch keep CR LF endings. A missing
  // file gives no lines.
  std::ifstream in(path, std::ios::binary);
  if (!in) return lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

std::string DialogSettings::DefaultPath() { return ProgramConfigFolder() + "/quorvel.ini"; }

bool DialogSettings::ReadStretch() const {
  bool inSection = false;
  for (const std::string& line : ReadLines(path_)) {
    std::string name, key, value;
    if (SectionName(line, &name)) {
      // Any other section header ends the Settings section.
      inSection = EqualsIgnoringAsciiCase(name, kSection);
      continue;
    }
    if (inSection && KeyAndValue(line, &key, &value) && EqualsIgnoringAsciiCase(key, kKey)) {
      long long number = 0;
      // The first matching key decides: "Image=true" gives false without looking at later lines.
      return ParseInteger(value, &number) && number != 0;
    }
  }
  return false;
}

bool DialogSettings::StoreStretch(bool stretch) const {
  std::vector<std::string> lines = ReadLines(path_);
  const std::string entry = std::string(kKey) + "=" + (stretch ? "1" : "0");

  // Replace the key where it stands; otherwise add it at the end of the section, or add the
  // section at the end of the file.
  bool inSection = false, done = false;
  // The index where a new key goes. It starts just after the header and moves past each non-blank
  // line, so trailing blank lines stay below the key. Example: "[Settings]", "Other=x", "" gives
  // index 2, before the blank line.
  size_t sectionEnd = std::string::npos;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string name, key, value;
    if (SectionName(lines[i], &name)) {
      // Only the first Settings section is searched; the next header ends the search.
      if (inSection) break;
      inSection = EqualsIgnoringAsciiCase(name, kSection);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (KeyAndValue(lines[i], &key, &value) && EqualsIgnoringAsciiCase(key, kKey)) {
      // The CR is kept so the replaced line still ends in CR LF.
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
      // With no Settings section, the section and key are added at the end of the file.
      lines.push_back(std::string("[") + kSection + "]");
      lines.push_back(entry);
    }
  }

  // A path without a slash is written in the current folder.
  std::string folder = ".";
  std::string name = path_;
  size_t slash = path_.find_last_of('/');
  if (slash != std::string::npos) {
    folder = path_.substr(0, slash);
    name = path_.substr(slash + 1);
  }
  // Fails before writing when the folder cannot be made, for example when a file has that name.
  if (!MakeFolders(folder)) return false;

  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // Success is the result of WriteFileAtomically holding a value.
  return WriteFileAtomically(folder, name, text, 0600, FolderSync::BestEffort).HasValue();
}

}  // namespace quorvel
