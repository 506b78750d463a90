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
  int exitStatus = -1;    // the 8-bit exit status, or -1 when killed by a signal
  int signal = 0;         // the signal that ended the process, 0 when it exited
  bool timedOut = false;  // killed because it ran past the time limit
  std::string out;        // standard output (on a terminal: everything the terminal showed)
  std::string err;        // standard error (on a terminal: empty)
};

// How the program's standard input, output and error are connected.
enum class ProcessStreams {
  Pipes,           // three pipes: output and error are collected apart
  PseudoTerminal,  // one pseudo-terminal, the program's controlling terminal, for all three
};

struct ProcessOptions {
  std::string workingDirectory;            // empty: the test's own
  std::map<std::string, std::string> env;  // set on top of the test's environment
  std::vector<std::string> unsetEnv;       // removed from it
  std::string input;                       // written to standard input, then closed (on a
                                           // terminal: typed, and the terminal stays open)
  int timeoutSeconds = 300;
  ProcessStreams streams = ProcessStreams::Pipes;
  int terminalColumns = 80;  // the size of a pseudo-terminal
  int terminalRows = 24;
};

// A program started by StartProcess. It runs in its own process group (on a pseudo-terminal:
// its own session); when it is dropped before Finish, the whole group is killed and reaped.
class StartedProcess {
 public:
  StartedProcess(StartedProcess&& other) noexcept;
  StartedProcess& operator=(StartedProcess&&) = delete;
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  ~StartedProcess();

  int Pid() const { return pid_; }
  // Feeds the input, collects what the program writes until it closes its output, and waits
  // for its end. Past the time limit the whole group is killed. Call once.
  ProcessResult Finish();

 private:
  friend StartedProcess StartProcess(const std::vector<std::string>&, const ProcessOptions&);
  StartedProcess(int pid, const ProcessOptions& options) : pid_(pid), options_(options) {}

  int pid_ = -1;
  ProcessOptions options_;
  int inFd_ = -1;   // the writing end of the input, or the terminal's side of this process
  int outFd_ = -1;  // output, or the terminal's side of this process
  int errFd_ = -1;
};

// Starts a program (argv[0], looked up on the PATH of its environment when it has no slash)
// with its arguments, environment changes, working folder and streams. Everything the child
// needs is made before the fork, so that the child, a copy of the many-threaded test process,
// makes only async-signal-safe calls until it runs the program: a lock another thread held at
// the fork (the allocator's, say) would never be released there. Every whole-program test
// starts its program here.
StartedProcess StartProcess(const std::vector<std::string>& argv,
                            const ProcessOptions& options = {});

// Runs a program to its end and collects what it printed.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Reads a whole file into bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace quorvel::testing
