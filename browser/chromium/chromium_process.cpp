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
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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

void OnTerminatingSignal(int signal) {
  ShutdownAllBrowsers();
  _exit(128 + signal);
}

int MoveAbove(int fd, int minimum) {
  int moved = fcntl(fd, F_DUPFD, minimum);
  close(fd);
  return moved;
}

}  // namespace

void ShutdownAllBrowsers() {
  for (auto& slot : g_slots) StopSlot(slot);
}

void InstallBrowserCleanupOnSignals() {
  struct sigaction action = {};
  action.sa_handler = OnTerminatingSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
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
  if (pipe2(out, O_CLOEXEC) != 0) throw Error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    throw Error(std::string("fork failed: ") + strerror(errno));
  }
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, 0);
      dup2(devNull, 2);
    }
    dup2(out[1], 1);
    execl(binary.c_str(), binary.c_str(), "--version", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 4096) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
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

std::unique_ptr<ChromiumProcess> ChromiumProcess::Start(const ChromiumLaunchOptions& options) {
  BrowserWindowMode mode = EffectiveWindowMode(options.windowMode);
  std::string binary = FindBrowserBinary(mode);
  if (binary.empty()) {
    const char* chosen = getenv("QUORVEL_BROWSER");
    if (chosen && *chosen) {
      throw Error(std::string("The web browser cannot be started: QUORVEL_BROWSER names \"") +
                  chosen + "\", which is not an executable program.");
    }
    throw Error(
        "The web browser cannot be started: no Chromium was found (looked for "
        "/usr/lib/chromium/chromium and chromium, chromium-browser, google-chrome on PATH). "
        "Install chromium or set QUORVEL_BROWSER.");
  }
  int slotIndex = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].pid.load() == 0 && g_slots[i].profileFolder[0] == 0) {
      slotIndex = i;
      break;
    }
  }
  if (slotIndex < 0) throw Error("The web browser cannot be started: too many browsers running.");

  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-browser-XXXXXX";
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (!mkdtemp(folder.data())) {
    throw Error("The web browser cannot be started: no profile folder could be made in " + pattern +
                ": " + strerror(errno));
  }
  // One private folder holds the profile and the browser's own temporary files, so that
  // removing it leaves nothing behind.
  std::string privateFolder = folder.data();
  BrowserSlot& slot = g_slots[slotIndex];
  snprintf(slot.profileFolder, sizeof slot.profileFolder, "%s", privateFolder.c_str());
  std::string profile = privateFolder + "/profile";
  std::string browserTmp = privateFolder + "/tmp";
  mkdir(profile.c_str(), 0700);
  mkdir(browserTmp.c_str(), 0700);

  bool asRoot = geteuid() == 0;
  ChromiumLaunchOptions effective = options;
  effective.windowMode = mode;
  std::vector<std::string> args = ChromiumArguments(effective, profile, asRoot);
  std::vector<std::string> argvText;
  argvText.push_back(binary);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argvText.size() + 1);
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  int toBrowser[2], fromBrowser[2], execError[2];
  if (pipe2(toBrowser, O_CLOEXEC) != 0) throw Error("pipe failed");
  if (pipe2(fromBrowser, O_CLOEXEC) != 0) {
    close(toBrowser[0]);
    close(toBrowser[1]);
    throw Error("pipe failed");
  }
  if (pipe2(execError, O_CLOEXEC) != 0) {
    for (int fd : {toBrowser[0], toBrowser[1], fromBrowser[0], fromBrowser[1]}) close(fd);
    throw Error("pipe failed");
  }
  // A write to a pipe whose reader has gone must be an error, not the end of the program.
  signal(SIGPIPE, SIG_IGN);
  std::string stderrPath = options.stderrPath.empty() ? "/dev/null" : options.stderrPath;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd :
         {toBrowser[0], toBrowser[1], fromBrowser[0], fromBrowser[1], execError[0], execError[1]}) {
      close(fd);
    }
    throw Error(std::string("The web browser cannot be started: fork failed: ") + strerror(errno));
  }
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    close(toBrowser[1]);
    close(fromBrowser[0]);
    int in = MoveAbove(toBrowser[0], 10);
    int out = MoveAbove(fromBrowser[1], 10);
    int devNull = open("/dev/null", O_RDONLY);
    int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (devNull >= 0) dup2(devNull, 0);
    if (err >= 0) {
      dup2(err, 1);
      dup2(err, 2);
    }
    dup2(in, 3);
    dup2(out, 4);
    setenv("TMPDIR", browserTmp.c_str(), 1);
    execv(binary.c_str(), argv.data());
    int code = errno;
    ssize_t ignored = write(execError[1], &code, sizeof code);
    (void)ignored;
    _exit(127);
  }
  setpgid(pid, pid);
  slot.pid.store(pid);
  close(toBrowser[0]);
  close(fromBrowser[1]);
  close(execError[1]);
  int code = 0;
  ssize_t got;
  while ((got = read(execError[0], &code, sizeof code)) < 0 && errno == EINTR) {
  }
  close(execError[0]);
  std::unique_ptr<ChromiumProcess> process(new ChromiumProcess());
  process->pid_ = pid;
  process->readFd_ = fromBrowser[0];
  process->writeFd_ = toBrowser[1];
  process->profileFolder_ = privateFolder;
  process->slot_ = slotIndex;
  if (got == static_cast<ssize_t>(sizeof code)) {
    process->Stop();
    throw Error("The web browser cannot be started: " + binary + ": " + strerror(code));
  }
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
