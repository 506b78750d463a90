#include "outbox/program_sender.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/base/exec_arguments.h"
#include "support/base/text_utils.h"
#include "support/base/user_folders.h"

namespace quorvel::outbox {
namespace {

constexpr size_t kOutputKept = size_t{64} * 1024;

// Texts of quorvel's own boxes that no retry can change.
const char* const kPermanentTexts[] = {
    "Отсутствует файл скрипта",     // no such scenario
    "Отсутствует текст сообщения",  // an empty message
    "Отсутствует номера телефона",  // no phone
    "Вызов:",                       // the usage text
};

long long MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The reason an attempt keeps: quorvel's non-empty lines joined, the end kept when long.
std::string ReasonFrom(const std::string& output) {
  std::string reason;
  size_t at = 0;
  while (at <= output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = Trim(output.substr(at, end - at));
    if (!line.empty()) reason += (reason.empty() ? "" : " / ") + line;
    at = end + 1;
  }
  if (reason.size() > 400) {
    size_t cut = reason.size() - 400;
    while (cut < reason.size() && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) ++cut;
    reason = "..." + reason.substr(cut);
  }
  return reason;
}

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  bool haveHome = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.starts_with("QUORVEL_UI=")) continue;
    haveHome |= text.starts_with("HOME=");
    env.push_back(text);
  }
  // quorvel's boxes go to standard error, where they become the attempt's reason.
  env.push_back("QUORVEL_UI=console");
  if (!haveHome) {
    if (std::string home = HomeFolder(); !home.empty()) env.push_back("HOME=" + home);
  }
  return env;
}

// Feeds the text and collects the output until the program closes it or the time is up.
void Exchange(int inFd, int outFd, const std::string& text, long long deadline, ProgramEnd& end) {
  size_t written = 0;
  if (text.empty()) {
    close(inFd);
    inFd = -1;
  }
  while (outFd >= 0) {
    long long left = deadline - MonotonicMilliseconds();
    if (left <= 0) {
      end.timedOut = true;
      break;
    }
    pollfd fds[2] = {{outFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
    int count = inFd >= 0 ? 2 : 1;
    if (poll(fds, count, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && fds[1].revents != 0) {
      ssize_t n = write(inFd, text.data() + written, text.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == text.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    if (fds[0].revents != 0) {
      char buffer[4096];
      ssize_t n = read(outFd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      end.output.append(buffer, static_cast<size_t>(n));
      if (end.output.size() > 2 * kOutputKept) end.output.erase(0, end.output.size() - kOutputKept);
    }
  }
  if (inFd >= 0) close(inFd);
  close(outFd);
}

// Waits for the process group's leader; past the deadline the group is asked to end and,
// ten seconds later, killed.
void Reap(pid_t pid, bool timedOut, ProgramEnd& end) {
  int status = 0;
  if (timedOut) {
    kill(-pid, SIGTERM);
    long long hard = MonotonicMilliseconds() + 10000;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (MonotonicMilliseconds() > hard) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      usleep(20000);
    }
  } else {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  end.notStarted = WIFEXITED(status) && WEXITSTATUS(status) == 127 &&
                   end.output.find("quorvel-outbox: cannot run") != std::string::npos;
}

}  // namespace

std::vector<std::string> ProgramSender::Arguments(const Message& message) const {
  std::vector<std::string> argv = {program_};
  for (const std::string& s : message.Switches()) argv.push_back(s);
  argv.push_back(message.phone);
  argv.push_back("=");
  argv.push_back("/dev/stdin");
  return argv;
}

AttemptResult ProgramSender::Send(const Message& message) {
  std::vector<std::string> argv = Arguments(message);
  std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> args = ExecPointers(argv), envp = ExecPointers(env);
  std::string failure = "quorvel-outbox: cannot run " + program_ + "\n";
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return {Outcome::Transient, "cannot make a pipe"};
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return {Outcome::Transient, "cannot make a pipe"};
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The attempt ends with the outbox: quorvel takes SIGTERM as the end of its run and
    // removes its browsers.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    // serve blocks the ending signals to read them from a signalfd; quorvel must get them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(input[0], 0);
    dup2(output[1], 1);
    dup2(output[1], 2);
    execve(args[0], args.data(), envp.data());
    ssize_t ignored = write(2, failure.data(), failure.size());
    (void)ignored;
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  if (pid < 0) {
    close(input[1]);
    close(output[0]);
    return {Outcome::Transient, "cannot start " + program_};
  }
  ProgramEnd end;
  Exchange(input[1], output[0], message.text,
           MonotonicMilliseconds() + static_cast<long long>(timeLimitSeconds_) * 1000, end);
  Reap(pid, end.timedOut, end);
  AttemptResult result = ClassifyEnd(end);
  if (end.timedOut)
    result.reason = "no end within " + std::to_string(timeLimitSeconds_) + " s: " + result.reason;
  return result;
}

AttemptResult ClassifyEnd(const ProgramEnd& end) {
  std::string reason = ReasonFrom(end.output);
  if (end.exitStatus == 200 && !end.timedOut) return {Outcome::Sent, reason};
  if (!end.timedOut && !end.notStarted) {
    for (const char* text : kPermanentTexts)
      if (end.output.find(text) != std::string::npos) return {Outcome::Permanent, reason};
  }
  if (reason.empty()) {
    reason = end.signal != 0 ? "quorvel ended by signal " + std::to_string(end.signal)
                             : "quorvel ended with status " + std::to_string(end.exitStatus);
  }
  return {Outcome::Transient, reason};
}

std::string DefaultProgram() {
  const char* variable = std::getenv("QUORVEL_PROGRAM");
  if (variable != nullptr && variable[0] != '\0') return variable;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<size_t>(n));
    std::string beside = path.substr(0, path.rfind('/') + 1) + "quorvel";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  for (const char* folder : {"/usr/bin/quorvel", "/usr/local/bin/quorvel"})
    if (access(folder, X_OK) == 0) return folder;
  return "/usr/bin/quorvel";
}

}  // namespace quorvel::outbox
