#pragma once

#include <memory>
#include <string>

#include "run/settings_store.h"

namespace quorvel {

// The settings store as one per-user file, settings.reg, in the text of a registry export.
// Every change re-reads the file under an exclusive lock on a lock file beside it, changes one
// value and replaces the file atomically (temporary file, fsync, rename), so two runs storing
// at the same moment both keep their value and a reader never sees half a file. The file is
// private (mode 0600): it holds the passwords.
class FileSettingsStore : public SettingsStore {
 public:
  // path: the settings file, as the file system names it.
  explicit FileSettingsStore(std::string path);

  void SetValue(const std::string& name, const StoredValue& value) override;
  std::optional<StoredValues> ReadValues() override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ${XDG_CONFIG_HOME:-$HOME/.config}/quorvel/settings.reg for this process's environment.
// XDG_CONFIG_HOME counts only when it is an absolute path; without HOME the password database
// names the home folder.
std::string DefaultSettingsPath();

}  // namespace quorvel
