#include "app/hang_up.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel {

namespace {

constexpr int64_t kEnumConnectionsAddress = 1;

// The C library's wrappers of these calls are not declared for C++ on every system; the
// system calls are the same everywhere.
int PidfdOpen(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}
constexpr int64_t kHangUpAddress = 2;

bool IsPidFileName(const std::string& name) {
  return name.size() >= 7 && name.compare(0, 3, "ppp") == 0 &&
         name.compare(name.size() - 4, 4, ".pid") == 0;
}

// Reads a small file below a folder descriptor; nullopt when it is not a readable regular file.
std::optional<std::string> ReadSmallFile(int folderFd, const std::string& name, size_t limit) {
  int fd = openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string text(limit, '\0');
  ssize_t n = read(fd, text.data(), text.size());
  close(fd);
  if (n < 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

std::optional<std::string> ReadProcFile(int pid, const char* what) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + what;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(512, '\0');
  ssize_t n = read(fd, text.data(), text.size());
  close(fd);
  if (n < 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

// A pidfd of a live pppd with that process id, or -1. The pidfd is taken before the process
// is examined: should the process end and its id be given to another one meanwhile, the pidfd
// still names the ended one and a signal through it reaches nobody.
int OpenLivePppd(int pid) {
  if (pid <= 0) return -1;
  int pidfd = PidfdOpen(pid);
  if (pidfd < 0) return -1;
  std::optional<std::string> comm = ReadProcFile(pid, "comm");
  std::optional<std::string> stat = ReadProcFile(pid, "stat");
  bool alive = false;
  if (comm && stat && *comm == "pppd\n") {
    // The state follows the command name, which is in parentheses and may hold any byte.
    size_t close = stat->rfind(')');
    alive = close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z' &&
            (*stat)[close + 2] != 'X';
  }
  if (!alive) {
    ::close(pidfd);
    return -1;
  }
  return pidfd;
}

void Report(RunNotices& notices, const std::string& text) {
  notices.ShowUnlessQuiet(text, MessageIcon::Error);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The PPP run folder

std::string PppRunFolder::DefaultFolder() {
  const char* folder = std::getenv("QUORVEL_PPP_RUN_DIR");
  return folder && *folder ? std::string(folder) : std::string("/run");
}

PppRunFolder::PppRunFolder(std::string folder) : folder_(std::move(folder)) {}

PppRunFolder::~PppRunFolder() { Release(); }

std::optional<int> PppRunFolder::Load() {
  Release();
  folderFd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) return std::nullopt;
  return folderFd_;
}

int64_t PppRunFolder::ProcedureAddress(const std::string& name) {
  if (folderFd_ < 0) throw Error("The dial-up service is not loaded");
  if (name == "RasEnumConnectionsA") return kEnumConnectionsAddress;
  if (name == "RasHangUpA") return kHangUpAddress;
  return 0;
}

std::optional<int> PppRunFolder::ParsePidFile(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t digits = i;
  int64_t pid = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    pid = pid * 10 + (text[i] - '0');
    if (pid > INT_MAX) return std::nullopt;
    ++i;
  }
  if (i == digits || pid <= 0) return std::nullopt;
  // pppd writes the id and a line break; ppp<unit>.pid may hold the interface name after it.
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] != '\n' && text[i] != '\r') return std::nullopt;
  return static_cast<int>(pid);
}

std::optional<std::vector<DialUpConnection>> PppRunFolder::EnumConnections(size_t capacity) {
  if (folderFd_ < 0) return std::nullopt;
  int listFd = openat(folderFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return std::nullopt;
  DIR* dir = fdopendir(listFd);
  if (!dir) {
    close(listFd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (IsPidFileName(name)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());

  std::vector<DialUpConnection> connections;
  for (const std::string& name : names) {
    std::optional<std::string> text = ReadSmallFile(folderFd_, name, 256);
    if (!text) continue;
    std::optional<int> pid = ParsePidFile(*text);
    if (!pid) continue;
    int pidfd = OpenLivePppd(*pid);
    if (pidfd < 0) continue;
    close(pidfd);
    // pppd may keep a second file for the same link ("ppp-<name>.pid"): one process is one
    // connection.
    bool listed = std::any_of(connections.begin(), connections.end(),
                              [&](const DialUpConnection& c) { return c.handle == *pid; });
    if (listed) continue;
    if (connections.size() == capacity) return std::nullopt;
    connections.push_back({*pid, name.substr(0, name.size() - 4)});
  }
  return connections;
}

void PppRunFolder::HangUpConnection(const DialUpConnection& connection) {
  if (connection.handle <= 0 || connection.handle > INT_MAX) {
    throw Error("No process " + std::to_string(connection.handle));
  }
  int pid = static_cast<int>(connection.handle);
  int pidfd = OpenLivePppd(pid);
  if (pidfd < 0) throw Error("Process " + std::to_string(pid) + " is no running pppd");
  int result = PidfdSendSignal(pidfd, SIGTERM);
  int error = errno;
  close(pidfd);
  if (result != 0) {
    throw Error("Process " + std::to_string(pid) + " cannot be ended: " + std::strerror(error));
  }
}

void PppRunFolder::Release() {
  if (folderFd_ >= 0) close(folderFd_);
  folderFd_ = -1;
}

// ---------------------------------------------------------------------------------------------
// The hang-up

void HangUp(DialUpLibrary& library, RunNotices& notices) {
  try {
    std::optional<int> handle = library.Load();
    notices.Diagnose("Load rasapi32.dll, hDLL=" + std::to_string(handle.value_or(0)));
    if (!handle) {
      Report(notices, std::string("На вашем компьютере не установлена RasApi32.dll\r\n"
                                  "Ключ -HU не будет работать!"));
      return;
    }
    struct Releaser {
      DialUpLibrary& library;
      ~Releaser() { library.Release(); }
    } releaser{library};

    int64_t enumConnections = 0;
    int64_t hangUp = 0;
    try {
      enumConnections = library.ProcedureAddress("RasEnumConnectionsA");
      notices.Diagnose("Get Address RasEnumConnectionsA, hDLL=" + std::to_string(enumConnections));
      if (enumConnections == 0) {
        Report(notices, std::string("Ошибка получения адреса процедуры RasEnumConnectionsA из "
                                    "RasApi32.dll\r\nКлюч -HU не будет работать!"));
        return;
      }
      hangUp = library.ProcedureAddress("RasHangUpA");
      if (hangUp == 0) {
        Report(notices, std::string("Ошибка получения адреса процедуры RasHangUpA из "
                                    "RasApi32.dll\r\nКлюч -HU не будет работать!"));
        return;
      }
    } catch (const std::exception& error) {
      Report(notices, TaggedText(LocationTag::HangUpFailure, error.what()));
    }
    // After a failed look-up only procedures that were found may be called; listing the
    // connections without a way to drop them would change nothing.
    if (enumConnections == 0 || hangUp == 0) return;

    std::optional<std::vector<DialUpConnection>> connections =
        library.EnumConnections(kDialUpConnectionCapacity);
    if (!connections) return;
    for (const DialUpConnection& connection : *connections) {
      try {
        library.HangUpConnection(connection);
      } catch (const std::exception&) {
        // A connection that cannot be dropped leaves the others to be dropped.
      }
    }
  } catch (const std::exception& error) {
    // The hang-up runs at the very end of a run that already succeeded; nothing it meets may
    // change that run's outcome.
    Report(notices, TaggedText(LocationTag::HangUpFailure, error.what()));
  }
}

void HangUp(RunNotices& notices) {
  PppRunFolder folder(PppRunFolder::DefaultFolder());
  HangUp(folder, notices);
}

}  // namespace quorvel
