#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/testing/process_runner.h"
#include "tests/testing/program_home.h"
#include "tests/testing/test_site.h"

namespace quorvel::testing {

// The ground of a test that runs the built quorvel (QUORVEL_BINARY of the test's target)
// against a local site: the runs' private world, the site, a scenario writer and the runner.
// Every test ends by checking that no browser of its runs is left.
class ProgramSiteTest : public ::testing::Test {
 protected:
  void TearDown() override { dir_.ExpectNoBrowserLeft(); }

  // Writes <name>.jss with every "SITE" in it replaced by the site's address.
  void Scenario(const std::string& name, const std::string& text) {
    dir_.WriteScenario(name, text, site_.Url(""));
  }

  // The world's options, with the dial-up run folder pointed at an empty place so that -HU
  // never reaches a PPP link of the machine.
  ProcessOptions Options() const {
    ProcessOptions options = dir_.Options();
    options.env["QUORVEL_PPP_RUN_DIR"] = dir_.File("no-ppp");
    return options;
  }

  ProcessResult Run(std::vector<std::string> args, const ProcessOptions& options) {
    args.insert(args.begin(), QUORVEL_BINARY);
    return RunProcess(args, options);
  }
  ProcessResult Run(std::vector<std::string> args) { return Run(std::move(args), Options()); }

  ProgramHome dir_;
  TestSite site_;
};

}  // namespace quorvel::testing
