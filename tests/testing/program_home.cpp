/*
 * Builds each test's private world in a TempDir. The constructor makes the "home" and "tmp"
 * folders, Options points HOME, XDG_CONFIG_HOME and TMPDIR of the runs at them, and
 * ExpectNoBrowserLeft later checks that tmp folder for processes and files.
 */
#include "tests/testing/program_home.h"

#include "tests/testing/processes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/base/text_utils.h"

namespace quorvel::testing {

ProgramHome::ProgramHome() {
  std::filesystem::create_directories(dir_.File("home"));
  // ExpectNoBrowserLeft walks this folder with directory_iterator, which throws when the folder is
  // missing, so it must exist even if no run ever wrote to it.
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
  // With both display variables unset, a run cannot reach any desktop of the machine.
  options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
  options.timeoutSeconds = 240;
  return options;
}

void ProgramHome::ExpectNoBrowserLeft() const {
  std::string marker = File("tmp");
  ExpectNothingRunsWith(marker);
  for (const auto& entry : std::filesystem::directory_iterator(marker)) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

}  // namespace quorvel::testing
