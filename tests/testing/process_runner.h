#pragma once

#include <map>
#include <string>
#include <vector>

namespace quorvel::testing {

// A private temporary folder that is removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ProcessResult {
  int exitStatus = -1;     // the 8-bit exit status, or -1 when killed by a signal
  int signal = 0;          // the signal that ended the process, 0 when it exited
  bool timedOut = false;   // killed because it ran past the time limit
  std::string out;         // standard output
  std::string err;         // standard error
};

struct ProcessOptions {
  std::string workingDirectory;              // empty: the test's own
  std::map<std::string, std::string> env;    // set on top of the test's environment
  std::vector<std::string> unsetEnv;         // removed from it
  std::string input;                         // written to standard input, then closed
  int timeoutSeconds = 300;
};

// Runs a program to its end and collects what it printed. The program runs in its own process
// group; when it passes the time limit the whole group is killed.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Reads a whole file into bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace quorvel::testing
