#pragma once

#include <functional>
#include <string>

namespace quorvel {

// Where a scenario name led: the file found, or, when found nowhere, the last path tried.
struct ScenarioFileSearch {
  bool found = false;
  std::string path;
};

// Looks for the scenario file of a name: the current folder first, then the stored scenario
// folder when it is set. ".jss" is always appended, whatever the name ends with. fileExists answers
// for a path.
ScenarioFileSearch ResolveScenarioFile(const std::string& name, const std::string& currentFolder,
                                       const std::string& scenarioDirectory,
                                       const std::function<bool(const std::string&)>& fileExists);

// True when a regular file (or a link to one) of that name exists.
bool RegularFileExists(const std::string& path);

// The process's current folder; empty when it cannot be found.
std::string CurrentFolder();

}  // namespace quorvel
