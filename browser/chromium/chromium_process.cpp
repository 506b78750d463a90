#include "browser/chromium/chromium_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "support/base/error_or.h"
#include "support/base/exec_arguments.h"
#include "support/error.h"
#include "support/ui_mode.h"

namespace quorvel {

namespace {

// The running browsers, kept in fixed storage so that a signal handler can read it.
struct BrowserSlot {
  std::atomic<int> pid{0};
  char profileFolder[4096] = {};
};
constexpr int kSlots = 32;
BrowserSlot g_slots[kSlots];

bool Executable(const std::string& path) {
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

std::string OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  if (!path) return {};
  std::string all = path;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    // An empty entry of PATH is the current folder.
    std::string candidate = end > start ? all.substr(start, end - start) : std::string(1, '.');
    candidate.append("/").append(name);
    if (Executable(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

void Reap(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Removes a folder and everything in it with async-signal-safe calls only.
void RemoveTree(int parentFd, const char* name, int depth) {
  if (depth > 64) return;
  int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unlinkat(parentFd, name, 0);
    return;
  }
  char buffer[8192];
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bool removedAny = false;
    for (long offset = 0; offset < n;) {
      struct LinuxDirent64 {
        unsigned long long ino;
        long long off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      auto* entry = reinterpret_cast<LinuxDirent64*>(buffer + offset);
      offset += entry->reclen;
      const char* entryName = entry->name;
      if (entryName[0] == '.' &&
          (entryName[1] == 0 || (entryName[1] == '.' && entryName[2] == 0))) {
        continue;
      }
      // A file system that does not tell the type of an entry says so when it is unlinked.
      if (entry->type == DT_DIR || (unlinkat(fd, entryName, 0) != 0 && errno == EISDIR)) {
        RemoveTree(fd, entryName, depth + 1);
      }
      removedAny = true;
    }
    if (removedAny) lseek(fd, 0, SEEK_SET);
  }
  close(fd);
  unlinkat(parentFd, name, AT_REMOVEDIR);
}

void StopSlot(BrowserSlot& slot) {
  int pid = slot.pid.exchange(0);
  if (pid > 0) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    Reap(pid);
  }
  if (slot.profileFolder[0] != 0) {
    // The browser's helper processes die with their group but may still be on their way out;
    // the folder is removed again until it is gone.
    for (int attempt = 0; attempt < 20; ++attempt) {
      RemoveTree(AT_FDCWD, slot.profileFolder, 0);
      if (access(slot.profileFolder, F_OK) != 0) break;
      if (pid > 0) kill(-pid, SIGKILL);
      struct timespec pause = {0, 25L * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    slot.profileFolder[0] = 0;
  }
}

constexpr char kPipeFailed[] = "pipe failed";
constexpr char kCannotStart[] = "The web browser cannot be started: ";

// A child's descriptor that is the null device.
constexpr int kNullDevice = -2;

// Whether a child stays with this program: a browser gets a process group of its own, so that
// ending the group ends its helpers too, and it dies with the program.
enum class ChildTies { Loose, OwnGroupEndsWithParent };

// What a failed exec comes to: a version query simply reads no answer; a browser start says
// why the binary could not be run.
enum class ExecFailure { ExitStatus, Reported };

// A child process to start. Everything it needs is made before the fork: the child is a copy
// of a process with many threads, in which a lock that another thread held at the fork (the
// allocator's, say) stays locked for good, so between fork and exec it makes only
// async-signal-safe calls.
struct SpawnPlan {
  std::vector<std::string> argv;         // argv[0] is the program's path
  std::vector<std::string> environment;  // every NAME=value the child gets
  // The child's descriptors 0, 1, 2, 3, ... in order: a descriptor of this process,
  // kNullDevice, or -1 to leave what is there.
  std::vector<int> descriptors;
  ChildTies ties = ChildTies::Loose;
  ExecFailure execFailure = ExecFailure::ExitStatus;
  // Set to the child's id as soon as it exists, so that a signal handler can end it.
  std::atomic<int>* startedPid = nullptr;
};

// This process's environment, as a child gets it.
std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  return environment;
}

// This process's environment with one variable set.
std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value) {
  std::vector<std::string> environment = CurrentEnvironment();
  const std::string prefix = name + "=";
  std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
  environment.push_back(prefix + value);
  return environment;
}

// The child's side of a spawn, from the fork to the exec: async-signal-safe calls only.
[[noreturn]] void BecomeChild(const SpawnPlan& plan, char* const* argv, char* const* envp,
                              pid_t parent, int execError) {
  if (plan.ties == ChildTies::OwnGroupEndsWithParent) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  // Every source is first moved above the numbers it goes to, so that no placement
  // overwrites a source still to be placed.
  constexpr size_t kMost = 16;
  const size_t count = plan.descriptors.size() < kMost ? plan.descriptors.size() : kMost;
  int moved[kMost];
  for (size_t i = 0; i < count; ++i) {
    int source = plan.descriptors[i];
    if (source == kNullDevice) source = open("/dev/null", O_RDWR | O_CLOEXEC);
    moved[i] = source >= 0 ? fcntl(source, F_DUPFD_CLOEXEC, static_cast<int>(count)) : -1;
  }
  for (size_t i = 0; i < count; ++i) {
    if (moved[i] >= 0) dup2(moved[i], static_cast<int>(i));
  }
  execve(argv[0], argv, envp);
  int code = errno;
  if (execError >= 0) {
    ssize_t ignored = write(execError, &code, sizeof code);
    (void)ignored;
  }
  _exit(127);
}

// Starts a child as planned and gives its id. With ExecFailure::Reported a binary that cannot
// be run is a failure as well; that child has ended and is left to the caller to reap.
ErrorOr<int> Spawn(SpawnPlan plan) {
  std::vector<char*> argv = ExecPointers(plan.argv);
  std::vector<char*> envp = ExecPointers(plan.environment);
  int execError[2] = {-1, -1};
  if (plan.execFailure == ExecFailure::Reported && pipe2(execError, O_CLOEXEC) != 0) {
    return ErrorOr<int>::Failure(kPipeFailed);
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    int code = errno;
    for (int fd : execError) {
      if (fd >= 0) close(fd);
    }
    return ErrorOr<int>::Failure(std::string("fork failed: ") + strerror(code));
  }
  if (pid == 0) BecomeChild(plan, argv.data(), envp.data(), parent, execError[1]);
  if (plan.ties == ChildTies::OwnGroupEndsWithParent) setpgid(pid, pid);
  if (plan.startedPid != nullptr) plan.startedPid->store(pid);
  if (execError[0] < 0) return pid;
  close(execError[1]);
  int code = 0;
  ssize_t got;
  while ((got = read(execError[0], &code, sizeof code)) < 0 && errno == EINTR) {
  }
  close(execError[0]);
  if (got != static_cast<ssize_t>(sizeof code)) return pid;
  return ErrorOr<int>::Failure(plan.argv[0] + ": " + strerror(code));
}

// Everything a reader gives until its end, at most about `limit` bytes.
std::string ReadAll(int fd, size_t limit) {
  std::string text;
  char buffer[512];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > limit) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

void ShutdownAllBrowsers() {
  for (auto& slot : g_slots) StopSlot(slot);
}

// The headless shell is the same engine without the desktop browser around it: it starts
// quicker and needs far less memory for a window nobody sees.
bool IsHeadlessShell(const std::string& binary) {
  return binary.find("headless-shell") != std::string::npos;
}

std::string FindBrowserBinary(BrowserWindowMode mode) {
  if (const char* chosen = getenv("QUORVEL_BROWSER"); chosen && *chosen) {
    std::string path = chosen;
    if (path.find('/') == std::string::npos) return OnPath(path);
    return Executable(path) ? path : std::string();
  }
  if (mode == BrowserWindowMode::Headless) {
    // The Debian wrapper scripts only pass their arguments on; the binaries behind them
    // start faster.
    if (Executable("/usr/lib/chromium/chromium-headless-shell")) {
      return "/usr/lib/chromium/chromium-headless-shell";
    }
    std::string shell = OnPath("chromium-headless-shell");
    if (!shell.empty()) return shell;
  }
  if (Executable("/usr/lib/chromium/chromium")) return "/usr/lib/chromium/chromium";
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    std::string path = OnPath(name);
    if (!path.empty()) return path;
  }
  return {};
}

BrowserWindowMode EffectiveWindowMode(BrowserWindowMode asked) {
  if (asked == BrowserWindowMode::Visible && !DisplayAvailable())
    return BrowserWindowMode::Headless;
  return asked;
}

std::string VersionFromVersionOutput(const std::string& output) {
  size_t digit = output.find_first_of("0123456789");
  if (digit == std::string::npos) return {};
  size_t end = output.find_first_not_of("0123456789.", digit);
  std::string number = output.substr(digit, end == std::string::npos ? end : end - digit);
  return "Chrome/" + number;
}

std::string BrowserBinaryVersion(BrowserWindowMode mode) {
  std::string binary = FindBrowserBinary(EffectiveWindowMode(mode));
  if (binary.empty()) throw Error("The web browser cannot be found.");
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw Error(kPipeFailed);
  SpawnPlan plan;
  plan.argv = {binary, "--version"};
  plan.environment = CurrentEnvironment();
  plan.descriptors = {kNullDevice, out[1], kNullDevice};
  ErrorOr<int> pid = Spawn(std::move(plan));
  close(out[1]);
  if (!pid) {
    close(out[0]);
    throw Error(pid.Reason());
  }
  std::string text = ReadAll(out[0], 4096);
  close(out[0]);
  Reap(pid.Value());
  std::string version = VersionFromVersionOutput(text);
  if (version.empty()) throw Error("The web browser does not tell its version.");
  return version;
}
// Browser features that work in the background for a person at the browser (clock checks,
// translation, hints, casting, autofill, certificate log updates) and that no page sees.
constexpr char kDisabledFeatures[] =
    "--disable-features=NetworkTimeServiceQuerying,Translate,OptimizationHints,MediaRouter,"
    "AutofillServerCommunication,CertificateTransparencyComponentUpdater";

std::vector<std::string> ChromiumArguments(const ChromiumLaunchOptions& options,
                                           const std::string& profileFolder, bool runningAsRoot) {
  std::vector<std::string> args;
  if (options.windowMode == BrowserWindowMode::Headless) args.push_back("--headless=new");
  // No window of its own at start: the program opens the one page it drives, and a visible
  // browser shows only that one.
  args.insert(args.end(),
              {"--remote-debugging-pipe", "--user-data-dir=" + profileFolder, "--no-first-run",
               "--no-default-browser-check", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--disable-gpu",
               "--window-size=640,480", kDisabledFeatures,
               // A load that failed shows its error page and stays; the browser does not ask the
               // site again on its own.
               "--disable-auto-reload",
               // A page's window.open must open the window, as a link with a
               // target does.
               "--disable-popup-blocking", "--disable-prompt-on-repost", "--disable-hang-monitor",
               "--disable-breakpad", "--disable-client-side-phishing-detection",
               // Background work that no page sees: extensions, metrics, the key store.
               "--disable-extensions", "--disable-default-apps",
               "--disable-component-extensions-with-background-pages",
               "--disable-domain-reliability", "--metrics-recording-only", "--no-service-autorun",
               "--password-store=basic", "--use-mock-keychain", "--mute-audio"});
  if (runningAsRoot) args.push_back("--no-sandbox");
  if (!options.userAgent.empty()) args.push_back("--user-agent=" + options.userAgent);
  args.push_back("--no-startup-window");
  return args;
}

namespace {

// The browser binary for a window mode, or why there is none.
ErrorOr<std::string> BinaryToStart(BrowserWindowMode mode) {
  std::string binary = FindBrowserBinary(mode);
  if (!binary.empty()) return binary;
  const char* chosen = getenv("QUORVEL_BROWSER");
  if (chosen && *chosen) {
    return ErrorOr<std::string>::Failure(std::string(kCannotStart) + "QUORVEL_BROWSER names \"" +
                                         chosen + "\", which is not an executable program.");
  }
  return ErrorOr<std::string>::Failure(
      std::string(kCannotStart) +
      "no Chromium was found (looked for /usr/lib/chromium/chromium and chromium, "
      "chromium-browser, google-chrome on PATH). Install chromium or set QUORVEL_BROWSER.");
}

// The index of a slot no browser uses; -1 when all are taken.
int FreeSlot() {
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].pid.load() == 0 && g_slots[i].profileFolder[0] == 0) return i;
  }
  return -1;
}

// Makes a browser's private folder, which holds its profile and its own temporary files so
// that removing it leaves nothing behind, and records it in the slot so that every way out
// removes it.
ErrorOr<std::string> MakePrivateFolder(BrowserSlot& slot) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-browser-XXXXXX";
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (!mkdtemp(folder.data())) {
    return ErrorOr<std::string>::Failure(std::string(kCannotStart) +
                                         "no profile folder could be made in " + pattern + ": " +
                                         strerror(errno));
  }
  std::string privateFolder = folder.data();
  snprintf(slot.profileFolder, sizeof slot.profileFolder, "%s", privateFolder.c_str());
  mkdir((privateFolder + "/profile").c_str(), 0700);
  mkdir((privateFolder + "/tmp").c_str(), 0700);
  return privateFolder;
}

// The whole command line of a browser whose private folder is made.
std::vector<std::string> BrowserCommandLine(const std::string& binary,
                                            const ChromiumLaunchOptions& options,
                                            const std::string& privateFolder) {
  std::vector<std::string> argv = {binary};
  std::vector<std::string> args =
      ChromiumArguments(options, privateFolder + "/profile", geteuid() == 0);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The running browser's ends of the two pipes of the debugging protocol.
struct BrowserPipes {
  int pid = -1;
  int readFd = -1;
  int writeFd = -1;
};

// Starts the browser with the protocol's pipes as its descriptors 3 (what it reads) and 4 (what
// it writes) and its own temporary folder; its id goes into the slot at once.
ErrorOr<BrowserPipes> SpawnBrowser(std::vector<std::string> argv,
                                   const ChromiumLaunchOptions& options,
                                   const std::string& privateFolder, BrowserSlot& slot) {
  int toBrowser[2], fromBrowser[2];
  if (pipe2(toBrowser, O_CLOEXEC) != 0) return ErrorOr<BrowserPipes>::Failure(kPipeFailed);
  if (pipe2(fromBrowser, O_CLOEXEC) != 0) {
    close(toBrowser[0]);
    close(toBrowser[1]);
    return ErrorOr<BrowserPipes>::Failure(kPipeFailed);
  }
  // A write to a pipe whose reader has gone must be an error, not the end of the program.
  signal(SIGPIPE, SIG_IGN);
  int diagnostics = kNullDevice;
  if (!options.stderrPath.empty()) {
    diagnostics = open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  SpawnPlan plan;
  plan.argv = std::move(argv);
  plan.environment = EnvironmentWith("TMPDIR", privateFolder + "/tmp");
  plan.descriptors = {kNullDevice, diagnostics, diagnostics, toBrowser[0], fromBrowser[1]};
  plan.ties = ChildTies::OwnGroupEndsWithParent;
  plan.execFailure = ExecFailure::Reported;
  plan.startedPid = &slot.pid;
  ErrorOr<int> pid = Spawn(std::move(plan));
  if (diagnostics >= 0) close(diagnostics);
  close(toBrowser[0]);
  close(fromBrowser[1]);
  if (!pid) {
    close(toBrowser[1]);
    close(fromBrowser[0]);
    // A pipe that could not be made has always been reported on its own.
    return ErrorOr<BrowserPipes>::Failure(
        pid.Reason() == kPipeFailed ? pid.Reason() : kCannotStart + pid.Reason());
  }
  return BrowserPipes{pid.Value(), fromBrowser[0], toBrowser[1]};
}

}  // namespace

ErrorOr<std::unique_ptr<ChromiumProcess>> ChromiumProcess::Start(
    const ChromiumLaunchOptions& options) {
  using Started = ErrorOr<std::unique_ptr<ChromiumProcess>>;
  ChromiumLaunchOptions effective = options;
  effective.windowMode = EffectiveWindowMode(options.windowMode);
  ErrorOr<std::string> binary = BinaryToStart(effective.windowMode);
  if (!binary) return Started::Failure(binary.Reason());
  int slotIndex = FreeSlot();
  if (slotIndex < 0)
    return Started::Failure(std::string(kCannotStart) + "too many browsers running.");
  BrowserSlot& slot = g_slots[slotIndex];
  ErrorOr<std::string> folder = MakePrivateFolder(slot);
  if (!folder) return Started::Failure(folder.Reason());
  ErrorOr<BrowserPipes> pipes =
      SpawnBrowser(BrowserCommandLine(binary.Value(), effective, folder.Value()), effective,
                   folder.Value(), slot);
  if (!pipes) {
    // Ends a child whose binary could not be run and removes the folder.
    StopSlot(slot);
    return Started::Failure(pipes.Reason());
  }
  std::unique_ptr<ChromiumProcess> process(new ChromiumProcess());
  process->pid_ = pipes.Value().pid;
  process->readFd_ = pipes.Value().readFd;
  process->writeFd_ = pipes.Value().writeFd;
  process->profileFolder_ = folder.ReleaseValue();
  process->slot_ = slotIndex;
  return process;
}
ChromiumProcess::~ChromiumProcess() { Stop(); }

int ChromiumProcess::ReleaseReadFd() {
  int fd = readFd_;
  readFd_ = -1;
  return fd;
}

int ChromiumProcess::ReleaseWriteFd() {
  int fd = writeFd_;
  writeFd_ = -1;
  return fd;
}

void ChromiumProcess::Stop(ExitGrace grace) {
  if (readFd_ >= 0) close(readFd_);
  if (writeFd_ >= 0) close(writeFd_);
  readFd_ = writeFd_ = -1;
  if (grace == ExitGrace::Wait && slot_ >= 0 && g_slots[slot_].pid.load() == pid_) {
    // A browser that closes on its own ends its renderers and helpers first; killed at once,
    // they would be left to the system to reap.
    for (int waited = 0; waited < 200; ++waited) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_ || (done < 0 && errno == ECHILD)) {
        // Reaped: only helpers that outlived it are left to end, then the folder goes.
        BrowserSlot& slot = g_slots[slot_];
        if (slot.pid.exchange(0) == pid_) kill(-pid_, SIGKILL);
        StopSlot(slot);
        slot_ = -1;
        return;
      }
      struct timespec pause = {0, 10L * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  if (slot_ >= 0) {
    // A shutdown of all browsers may have ended this one already and freed its slot for
    // another browser, which must not be ended here.
    if (g_slots[slot_].pid.load() == pid_) StopSlot(g_slots[slot_]);
    slot_ = -1;
  }
}

}  // namespace quorvel
