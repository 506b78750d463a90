/*
 * Finds scenario files on disk: the search takes its file check as a callback, and
 * RegularFileExists and CurrentFolder supply the real check and the folder to start in.
 */
#include "run/scenario_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "support/text_codec.h"

namespace quorvel {

ScenarioFileSearch ResolveScenarioFile(const std::string& name, const std::string& currentFolder,
                                       const std::string& scenarioDirectory,
                                       const std::function<bool(const std::string&)>& fileExists) {
  ScenarioFileSearch search;
  // Example: name "x" with current folder "/home/u" tries "/home/u/x.jss" first.
  search.path = currentFolder + "/" + name + ".jss";
  if (fileExists(search.path)) {
    search.found = true;
    return search;
  }
  // With no stored folder the search keeps the current-folder path and found stays false.
  if (!scenarioDirectory.empty()) {
    // The root folder "/" is the one folder stored with its separator at the end.
    const char* separator = scenarioDirectory.back() == '/' ? "" : "/";
    // "/" gives "/x.jss"; "/opt/s" gives "/opt/s/x.jss".
    search.path = scenarioDirectory + separator + name + ".jss";
    search.found = fileExists(search.path);
  }
  return search;
}

bool RegularFileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string CurrentFolder() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Starts at PATH_MAX and doubles on ERANGE; any other error, or a buffer already past 1 MiB,
    // gives an empty string.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return UserTextToUtf8(buffer.data());
}

}  // namespace quorvel
