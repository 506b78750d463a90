/*
 * Finds the user's home and configuration folders, taking each environment variable only when it
 * holds an absolute path; ProgramConfigFolder builds on HomeFolder.
 */
#include "support/base/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvel {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  const passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') return entry->pw_dir;
  return "";
}

std::string ProgramConfigFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // With no home found, this gives "/.config/quorvel".
  std::string base =
      config != nullptr && config[0] == '/' ? std::string(config) : HomeFolder() + "/.config";
  return base + "/quorvel";
}

}  // namespace quorvel
