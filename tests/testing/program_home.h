#pragma once

#include <string>

#include "tests/testing/process_runner.h"

namespace quorvel::testing {

// A private world for runs of the built programs: a temporary folder that holds the HOME
// (with its configuration folder) and the TMPDIR of the runs, so that their stored settings,
// browser profiles and left-over files are the test's alone and go with it.
class ProgramHome {
 public:
  // Creates the folders "home" and "tmp" in a new temporary folder.
  ProgramHome();

  const std::string& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

  // Writes the scenario <name>.jss into the top folder, every "SITE" in it replaced by
  // siteUrl (the address of the test's local site, without a trailing slash).
  void WriteScenario(const std::string& name, const std::string& text,
                     const std::string& siteUrl) const;

  // Options for a run in this world: the top folder as working folder, the console message
  // boxes, no display and a time limit a whole send fits in.
  ProcessOptions Options() const;

  // Adds a test failure for every process still running with this world's TMPDIR on its
  // command line (a browser a run left behind) and for every file left in that TMPDIR (a
  // browser profile nobody removed).
  void ExpectNoBrowserLeft() const;

 private:
  TempDir dir_;
};

}  // namespace quorvel::testing
