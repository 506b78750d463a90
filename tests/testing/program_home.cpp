#include "tests/testing/program_home.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/text_utils.h"

namespace quorvel::testing {

ProgramHome::ProgramHome() {
  std::filesystem::create_directories(dir_.File("home"));
  std::filesystem::create_directories(dir_.File("tmp"));
}

void ProgramHome::WriteScenario(const std::string& name, const std::string& text,
                                const std::string& siteUrl) const {
  WriteFileBytes(dir_.File(name + ".jss"), ReplaceAll(text, "SITE", siteUrl));
}

ProcessOptions ProgramHome::Options() const {
  ProcessOptions options;
  options.workingDirectory = dir_.path();
  options.env = {{"HOME", dir_.File("home")},
                 {"XDG_CONFIG_HOME", dir_.File("home/.config")},
                 {"TMPDIR", dir_.File("tmp")},
                 {"QUORVEL_UI", "console"}};
  options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
  options.timeoutSeconds = 240;
  return options;
}

namespace {

// The command lines of the running processes that name the marker.
std::vector<std::string> ProcessesNaming(const std::string& marker) {
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    std::string cmdline = ReadFileBytes(std::string("/proc/") + entry->d_name + "/cmdline");
    if (cmdline.find(marker) != std::string::npos) found.push_back(cmdline);
  }
  closedir(proc);
  return found;
}

}  // namespace

void ProgramHome::ExpectNoBrowserLeft() const {
  std::string marker = File("tmp");
  // The program kills its browser's whole process group before it exits, but a helper that was
  // killed may take a moment to be gone from /proc on a busy machine; one that is still there
  // after five seconds was left running.
  std::vector<std::string> left = ProcessesNaming(marker);
  for (int waited = 0; !left.empty() && waited < 100; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = ProcessesNaming(marker);
  }
  for (const std::string& cmdline : left) ADD_FAILURE() << "left running: " << cmdline;
  for (const auto& entry : std::filesystem::directory_iterator(marker)) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

}  // namespace quorvel::testing
