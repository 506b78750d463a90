#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvel::testing {

// One process of the system as /proc shows it.
struct ProcessEntry {
  int pid = 0;
  int parent = 0;
  char state = 0;           // 'R', 'S', 'Z' and so on
  std::string name;         // the command name, as in /proc/<pid>/comm
  std::string commandLine;  // the arguments, each ended by a zero byte
};

// Every process that can be seen now; one that ends while it is read is left out.
std::vector<ProcessEntry> ListProcesses();

// Adds a test failure for every process running with `text` on its command line (a program a
// test started from its own folder and that is still there).
void ExpectNothingRunsWith(const std::string& text);

// Starts a child that the system knows by the command name `name` (a pppd, say): sleep for a
// minute, run through a link of that name made in `folder`. Returns once the child has run
// exec, so that its name is the new one; the caller reaps it. The child allocates nothing
// between fork and exec, so a test process with threads may use it.
pid_t StartNamedSleeper(const std::string& folder, const std::string& name);

}  // namespace quorvel::testing
