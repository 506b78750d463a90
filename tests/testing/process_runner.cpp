/*
 * Starts test programs in a child process and collects what they print. StartProcess builds the
 * environment, program path and argument pointers in the parent, then forks; the child only
 * rearranges descriptors and execs. The returned StartedProcess owns the child and the parent's
 * ends of its pipes or pseudo-terminal; Finish writes the input and polls the output until it
 * closes or time runs out, then reaps the child. Dropping a StartedProcess without Finish kills
 * its process group and reaps it. TempDir gives a private folder that is removed on destruction.
 */
#include "tests/testing/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace quorvel::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a mutable string, and afterwards
  // it is the folder's path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are swallowed because a destructor must not throw; the error_code form of remove_all
  // reports failure there instead of throwing.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// The environment the program gets: the test's own with the options' changes.
std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    // An entry without "=" gives npos, and substr then takes the whole entry as the name.
    std::string name(text.substr(0, text.find('=')));
    // A variable named in env or unsetEnv is dropped here; those in env are appended below with
    // their new values.
    bool changed =
        options.env.contains(name) ||
        std::find(options.unsetEnv.begin(), options.unsetEnv.end(), name) != options.unsetEnv.end();
    if (!changed) environment.emplace_back(text);
  }
  for (const auto& [name, value] : options.env) environment.push_back(name + "=" + value);
  return environment;
}

// The file a program name stands for: the name itself when it holds a slash, otherwise the
// first executable of that name on the PATH of the program's environment; the name itself
// when there is none, so that the exec fails as it would have.
std::string ProgramPath(const std::string& program, const std::vector<std::string>& environment) {
  if (program.find('/') != std::string::npos) return program;
  // With no PATH in the child's environment the search falls back to these two folders.
  std::string path = "/bin:/usr/bin";
  for (const std::string& entry : environment) {
    if (entry.starts_with("PATH=")) path = entry.substr(5);
  }
  size_t start = 0;
  // The <= lets a path ending in ":" yield one more, empty, element; an empty element means the
  // current folder, so "a:" searches "a" and then ".".
  while (start <= path.size()) {
    size_t end = std::min(path.find(':', start), path.size());
    std::string folder = end > start ? path.substr(start, end - start) : ".";
    std::string candidate = folder + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

// The pointers point into texts, so texts must outlive them and must not be resized; the final
// null ends the list as execve requires.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// What the child does between fork and exec, prepared by the parent.
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* workingDirectory = nullptr;  // null: stay
  ProcessStreams streams = ProcessStreams::Pipes;
  int streamFds[3] = {-1, -1, -1};  // the child's standard input, output and error
};

// The child's side: async-signal-safe calls only.
[[noreturn]] void RunChild(const ChildPlan& plan) {
  if (plan.streams == ProcessStreams::PseudoTerminal) {
    // A session of its own, whose controlling terminal is the pseudo-terminal.
    setsid();
    // This makes the pseudo-terminal, open on streamFds[0], the controlling terminal; it works
    // only because setsid just made the child a session leader.
    ioctl(plan.streamFds[0], TIOCSCTTY, 0);
  } else {
    // A group of its own lets the destructor and the timeout kill everything in it with
    // kill(-pid).
    setpgid(0, 0);
  }
  // The source descriptors are close-on-exec, so only these copies on 0, 1 and 2 survive execve.
  for (int target = 0; target < 3; ++target) dup2(plan.streamFds[target], target);
  // Exit status 127 reports a folder change or exec that failed.
  if (plan.workingDirectory != nullptr && chdir(plan.workingDirectory) != 0) _exit(127);
  execve(plan.program, plan.argv, plan.envp);
  _exit(127);
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

StartedProcess StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  std::vector<std::string> environment = ChildEnvironment(options);
  // A copy, because PointersTo needs mutable strings and argv is const.
  std::vector<std::string> args = argv;
  std::string program = ProgramPath(argv[0], environment);
  std::vector<char*> argvPointers = PointersTo(args);
  std::vector<char*> envPointers = PointersTo(environment);
  // program, args and environment live in this frame through the fork, so the plan's pointers are
  // valid in the child, which needs no allocation to use them.
  ChildPlan plan;
  plan.program = program.c_str();
  plan.argv = argvPointers.data();
  plan.envp = envPointers.data();
  if (!options.workingDirectory.empty()) plan.workingDirectory = options.workingDirectory.c_str();
  plan.streams = options.streams;

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  int terminal = -1, programSide = -1;
  if (options.streams == ProcessStreams::PseudoTerminal) {
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(options.terminalRows);
    size.ws_col = static_cast<unsigned short>(options.terminalColumns);
    if (openpty(&terminal, &programSide, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    fcntl(programSide, F_SETFD, FD_CLOEXEC);
    plan.streamFds[0] = plan.streamFds[1] = plan.streamFds[2] = programSide;
  } else {
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
      throw std::runtime_error("pipe failed");
    }
    plan.streamFds[0] = inPipe[0];
    plan.streamFds[1] = outPipe[1];
    plan.streamFds[2] = errPipe[1];
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) RunChild(plan);

  StartedProcess started(pid, options);
  if (options.streams == ProcessStreams::PseudoTerminal) {
    // The parent drops its copy of the program's side so that reads from the terminal end with EIO
    // once the program exits, which lets Finish stop.
    close(programSide);
    started.outFd_ = terminal;
    // Input goes through a duplicate so Finish can close it after writing without closing the
    // output side.
    if (!options.input.empty()) started.inFd_ = fcntl(terminal, F_DUPFD_CLOEXEC, 0);
  } else {
    // Also set in the parent, so the group exists before any kill(-pid) whichever of the two runs
    // first.
    setpgid(pid, pid);
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    started.inFd_ = inPipe[1];
    started.outFd_ = outPipe[0];
    started.errFd_ = errPipe[0];
    // With no input the writing end is closed at once, so the program sees end of file on its
    // standard input.
    if (options.input.empty()) CloseIfOpen(started.inFd_);
  }
  // Non-blocking writes let Finish write only what the pipe accepts and keep reading output
  // meanwhile, so neither side stalls on a full pipe.
  if (started.inFd_ >= 0) fcntl(started.inFd_, F_SETFL, O_NONBLOCK);
  return started;
}

// The moved-from object keeps pid -1 and descriptors -1, so its destructor kills and closes
// nothing.
StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      options_(std::move(other.options_)),
      inFd_(std::exchange(other.inFd_, -1)),
      outFd_(std::exchange(other.outFd_, -1)),
      errFd_(std::exchange(other.errFd_, -1)) {}

StartedProcess::~StartedProcess() {
  CloseIfOpen(inFd_);
  CloseIfOpen(outFd_);
  CloseIfOpen(errFd_);
  if (pid_ > 0) {
    // The negative pid kills the whole group; waitpid then reaps the child, retrying when a signal
    // interrupts it.
    kill(-pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

ProcessResult StartedProcess::Finish() {
  ProcessResult result;
  size_t written = 0;
  // With SIGPIPE ignored, writing to a program that closed its input fails with EPIPE, which
  // closes inFd_ below, instead of ending the test process; the setting holds for the whole
  // process.
  signal(SIGPIPE, SIG_IGN);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.timeoutSeconds);
  // The loop ends when both output streams have closed; input still pending does not keep it
  // going.
  while (outFd_ >= 0 || errFd_ >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
    if (inFd_ >= 0) fds[n++] = {inFd_, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      result.timedOut = true;
      kill(-pid_, SIGKILL);
      break;
    }
    // Each round waits at most one second or the time left; a failed poll, such as one interrupted
    // by a signal, just retries.
    if (poll(fds, n, static_cast<int>(std::min<long long>(left, 1000))) < 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd_) {
        const std::string& input = options_.input;
        ssize_t w = write(inFd_, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Input closes once all of it is written or on a real write error; EAGAIN and EINTR wait
        // for the next POLLOUT.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          CloseIfOpen(inFd_);
        }
        continue;
      }
      char buffer[65536];
      ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // POLLHUP or POLLERR also set revents; the read then returns 0 or fails, and the else branch
      // closes that stream.
      std::string& sink = fds[i].fd == outFd_ ? result.out : result.err;
      if (r > 0) {
        sink.append(buffer, static_cast<size_t>(r));
      } else {
        // The end of a pipe, or EIO from a terminal that every holder of the program's side
        // has closed.
        CloseIfOpen(fds[i].fd == outFd_ ? outFd_ : errFd_);
      }
    }
  }
  // After a timeout the loop breaks with streams still open, so all three are closed here before
  // waiting.
  CloseIfOpen(inFd_);
  CloseIfOpen(outFd_);
  CloseIfOpen(errFd_);
  int status = 0;
  // waitpid blocks until the child ends; after a timeout the SIGKILL above makes that prompt.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // With pid_ at -1 the destructor neither kills the group nor reaps again.
  pid_ = -1;
  // Only one of exitStatus and signal is set from the status; the other keeps its default.
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  return StartProcess(argv, options).Finish();
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // Streaming the buffer reads the whole file at once; a file that did not open gives an empty
  // string.
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  // trunc replaces any earlier contents; write failures are not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace quorvel::testing
