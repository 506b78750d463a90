#pragma once

#include <string>

namespace quorvel {

// The code dialog's own settings file: "quorvel.ini" in the per-user configuration folder
// (ProgramConfigFolder(), the one the stored settings use). It keeps the state of the Stretch check
// box as "Image" in section "Settings", written as 1 or 0.
class DialogSettings {
 public:
  // The settings file of the current user.
  static std::string DefaultPath();

  explicit DialogSettings(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // "Image" read as an integer, anything but 0 being true. A missing or unreadable file, a
  // missing key or a value that is not a number gives false.
  bool ReadStretch() const;

  // Stores the Stretch check box as "Image" and keeps every other line of the file. The file is
  // replaced as a whole (written beside it, then renamed), so a run that ends in the middle leaves
  // the old one. Returns false when the file could not be written.
  bool StoreStretch(bool stretch) const;

 private:
  std::string path_;
};

}  // namespace quorvel
