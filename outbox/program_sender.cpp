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
#include <filesystem>

#include "outbox/result_record.h"
#include "outbox/spool.h"
#include "support/base/exec_arguments.h"
#include "support/base/text_utils.h"
#include "support/base/user_folders.h"

namespace quorvel::outbox {
namespace {

constexpr size_t kOutputKept = size_t{64} * 1024;

constexpr size_t kRecordLimit = size_t{8} << 20;
constexpr const char* kRecordName = "record.json";

long long MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The reason an attempt keeps: the non-empty lines of a text joined, the end kept when long.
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

// The outbox's environment, with what it sets for the attempt: console boxes on standard
// error, the record's path, and the first piece's number when the message goes on from a piece.
// A status convention asked of the outbox's own environment does not reach quorvel, so that
// status 200 keeps its meaning.
std::vector<std::string> ChildEnvironment(const std::string& recordPath, int firstPiece) {
  std::vector<std::string> env;
  bool haveHome = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.starts_with("QUORVEL_UI=") || text.starts_with("QUORVEL_RESULT_FILE=") ||
        text.starts_with("QUORVEL_FIRST_PIECE=") || text.starts_with("QUORVEL_EXIT_STATUS="))
      continue;
    haveHome |= text.starts_with("HOME=");
    env.push_back(text);
  }
  // quorvel's boxes go to standard error, where they become the reason of an attempt that
  // leaves no record.
  env.push_back("QUORVEL_UI=console");
  env.push_back("QUORVEL_RESULT_FILE=" + recordPath);
  if (firstPiece > 0) env.push_back("QUORVEL_FIRST_PIECE=" + std::to_string(firstPiece));
  if (!haveHome) {
    if (std::string home = HomeFolder(); !home.empty()) env.push_back("HOME=" + home);
  }
  return env;
}

// A folder of the attempt's own for the result record: made 0700 by mkdtemp, so no other user
// can put a record there or read one, and removed with whatever is in it.
class PrivateFolder {
 public:
  PrivateFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/quorvel-outbox-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    } else {
      problem_ = "cannot make a folder for the result record in " +
                 pattern.substr(0, pattern.rfind('/')) + ": " + std::strerror(errno);
    }
  }
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  const std::string& problem() const { return problem_; }

 private:
  std::string path_, problem_;
};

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
}

// The child's side of an attempt, between fork and exec: only async-signal-safe calls. A failure
// to run the program goes to failureFd as errno.
[[noreturn]] void RunChild(pid_t parent, const char* folder, int inputFd, int outputFd,
                           int failureFd, const std::vector<char*>& args,
                           const std::vector<char*>& envp) {
  // The attempt ends with the outbox: quorvel takes SIGTERM as the end of its run and removes
  // its browsers.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  setpgid(0, 0);
  // serve blocks the ending signals to read them from a signalfd; quorvel must get them.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  dup2(inputFd, 0);
  dup2(outputFd, 1);
  dup2(outputFd, 2);
  // quorvel looks a -J name up in its current folder before the stored scenario folder. The
  // attempt's own folder holds nothing but the record, so the scenario comes from the stored
  // folder of the outbox's user and from nowhere else: not from serve's working folder, and not
  // from wherever the user who started run stood.
  if (chdir(folder) == 0) execve(args[0], args.data(), envp.data());
  int error = errno;
  ssize_t ignored = write(failureFd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

AttemptResult NotStarted(const std::string& why) {
  ProgramEnd end;
  end.started = false;
  end.output = why;
  return DecideAttempt(end);
}

// The outcome of a record that could be read.
AttemptResult FromRecord(const ResultRecord& record, const ProgramEnd& end) {
  AttemptResult result;
  result.outcome = record.outcome;
  // A send keeps no reason: the record has one only for a run that was not sent.
  if (result.outcome == Outcome::Sent) return result;
  result.reason = ReasonFrom(record.reason);
  if (result.reason.empty()) {
    result.reason = "quorvel ended with status " + std::to_string(end.exitStatus);
  }
  if (record.StoppedAfterSentPieces()) {
    result.progress = SentPieces{record.unsent, record.nextPieceNumber};
  }
  return result;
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
  // The dispatcher never gets here with such a name; whoever else sends through quorvel does
  // not either.
  if (auto scenarios = CheckScenarios(message); !scenarios)
    return {Outcome::Lasting, scenarios.Reason(), std::nullopt};
  PrivateFolder folder;
  if (!folder.made()) return NotStarted(folder.problem());
  const std::string recordPath = folder.path() + "/" + kRecordName;
  std::vector<std::string> argv = Arguments(message);
  std::vector<std::string> env = ChildEnvironment(recordPath, message.nextPiece);
  std::vector<char*> args = ExecPointers(argv), envp = ExecPointers(env);
  // The child writes errno here when it cannot run the program; a successful exec closes it.
  int input[2], output[2], failure[2];
  if (pipe2(input, O_CLOEXEC) != 0) return NotStarted("cannot make a pipe");
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return NotStarted("cannot make a pipe");
  }
  if (pipe2(failure, O_CLOEXEC) != 0) {
    for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
    return NotStarted("cannot make a pipe");
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0)
    RunChild(parent, folder.path().c_str(), input[0], output[1], failure[1], args, envp);
  close(input[0]);
  close(output[1]);
  close(failure[1]);
  if (pid < 0) {
    int error = errno;
    close(input[1]);
    close(output[0]);
    close(failure[0]);
    return NotStarted("cannot start " + program_ + ": " + std::strerror(error));
  }
  int execError = 0;
  ssize_t got = 0;
  while ((got = read(failure[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  close(failure[0]);
  ProgramEnd end;
  end.timeLimitSeconds = timeLimitSeconds_;
  if (got == static_cast<ssize_t>(sizeof execError)) {
    close(input[1]);
    close(output[0]);
    Reap(pid, false, end);
    return NotStarted("cannot run " + program_ + ": " + std::strerror(execError));
  }
  Exchange(input[1], output[0], message.TextToSend(),
           MonotonicMilliseconds() + static_cast<long long>(timeLimitSeconds_) * 1000, end);
  Reap(pid, end.timedOut, end);
  std::string record;
  if (ReadWholeFile(recordPath, record, kRecordLimit)) end.record = std::move(record);
  return DecideAttempt(end);
}

AttemptResult DecideAttempt(const ProgramEnd& end) {
  std::string output = ReasonFrom(end.output);
  auto with = [&](const std::string& what) { return output.empty() ? what : what + ": " + output; };
  if (!end.started) return {Outcome::Passing, output, std::nullopt};
  std::string unread;
  if (end.record) {
    ErrorOr<ResultRecord> record = ParseResultRecord(*end.record);
    if (record) {
      AttemptResult result = FromRecord(*record, end);
      // quorvel leaves its record when the time limit's signal ends it too; the reason then
      // says first why it was ended.
      if (end.timedOut && result.outcome != Outcome::Sent) {
        result.reason =
            "no end within " + std::to_string(end.timeLimitSeconds) + " s: " + result.reason;
      }
      return result;
    }
    unread = " (" + record.Reason() + ")";
  }
  if (end.timedOut) {
    return {Outcome::Unknown, with("no end within " + std::to_string(end.timeLimitSeconds) + " s"),
            std::nullopt};
  }
  if (end.signal != 0) {
    return {Outcome::Unknown, with("quorvel ended by signal " + std::to_string(end.signal)),
            std::nullopt};
  }
  if (end.exitStatus == 200) {
    return {Outcome::Sent,
            with("quorvel ended with status 200 and no readable result record" + unread),
            std::nullopt};
  }
  return {Outcome::Unknown,
          with("quorvel ended with status " + std::to_string(end.exitStatus) +
               " and no readable result record" + unread),
          std::nullopt};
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
