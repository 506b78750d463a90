#include "tests/testing/processes.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <chrono>
#include <thread>

#include <filesystem>
#include <sstream>

#include "tests/testing/process_runner.h"

namespace quorvel::testing {

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> processes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string number = entry.path().filename();
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    // The name stands in parentheses and may itself hold blanks and parentheses, so the fields
    // after it are found from the last ")".
    std::string stat = ReadFileBytes(entry.path().string() + "/stat");
    size_t open = stat.find('(');
    size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessEntry process;
    process.pid = std::stoi(number);
    process.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    rest >> process.state >> process.parent;
    if (!rest) continue;
    process.commandLine = ReadFileBytes(entry.path().string() + "/cmdline");
    processes.push_back(std::move(process));
  }
  return processes;
}

namespace {

// The command lines of the live processes (not yet ended) that have `text` in theirs.
std::vector<std::string> RunningWith(const std::string& text) {
  std::vector<std::string> found;
  for (const ProcessEntry& process : ListProcesses()) {
    if (process.state == 'Z') continue;
    if (process.commandLine.find(text) != std::string::npos) found.push_back(process.commandLine);
  }
  return found;
}

}  // namespace

void ExpectNothingRunsWith(const std::string& text) {
  // A program kills its helpers' whole process group before it exits, but a killed helper may
  // take a moment to leave on a busy machine; one that is still there after five seconds was
  // left running.
  std::vector<std::string> left = RunningWith(text);
  for (int waited = 0; !left.empty() && waited < 100; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = RunningWith(text);
  }
  for (const std::string& commandLine : left) ADD_FAILURE() << "left running: " << commandLine;
}

pid_t StartNamedSleeper(const std::string& folder, const std::string& name) {
  const std::string link = folder + "/" + name;
  if (access(link.c_str(), X_OK) != 0) {
    EXPECT_EQ(symlink("/bin/sleep", link.c_str()), 0) << link;
  }
  pid_t pid = fork();
  if (pid == 0) {
    execl(link.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The child is known by its new name only once it has run exec.
  const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
  for (int i = 0; i < 6000 && ReadFileBytes(comm) != name + "\n"; ++i) usleep(10000);
  return pid;
}

}  // namespace quorvel::testing
