#include "app/signal_record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>

#include "run/process_exit.h"
#include "support/base/atomic_file.h"
#include "support/error.h"

namespace quorvel {
namespace {

// The signals that end a run, each with the record it leaves.
constexpr std::array<int, 3> kSignals = {SIGHUP, SIGINT, SIGTERM};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      break;
  }
  return "?";
}

// The record as each signal would leave it, in the order of kSignals.
struct Rendered {
  std::array<std::string, kSignals.size()> texts;
};

// Set by ArmSignalRecord before the signal handlers are set and only read afterwards.
bool g_armed = false;
std::string g_target;     // QUORVEL_RESULT_FILE
std::string g_temporary;  // beside it, private to this process
std::string g_folder;     // synced once the record has its name

// The run renders into the buffer that is not published and then publishes it, so that the
// handler never reads a text being written, also when it interrupts the rendering. Once a
// signal has begun to end the run nothing is rendered any more: the handler may still be
// reading the buffer that would be next. Both are static and never freed.
std::array<Rendered, 2> g_buffers;
std::atomic<Rendered*> g_published{nullptr};
std::atomic<bool> g_ending{false};
static_assert(std::atomic<Rendered*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// The terminating signal's step: writes the published record through a temporary file and a
// rename. Only async-signal-safe calls: open, fchmod, write, fsync, rename, unlink, close.
void WriteSignalRecord(int signal) {
  g_ending.store(true);
  const Rendered* rendered = g_published.load();
  if (rendered == nullptr) return;
  size_t slot = 0;
  while (slot < kSignals.size() && kSignals[slot] != signal) ++slot;
  if (slot == kSignals.size()) return;
  const std::string& text = rendered->texts[slot];
  // A temporary file left by an earlier run of this process id is replaced; a name another user
  // placed in a shared folder is never followed (O_EXCL, O_NOFOLLOW): no record then.
  unlink(g_temporary.c_str());
  const int fd = open(g_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
  if (fd < 0) return;
  const bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  close(fd);
  if (!written || rename(g_temporary.c_str(), g_target.c_str()) != 0) {
    unlink(g_temporary.c_str());
    return;
  }
  const int folder = open(g_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
}

}  // namespace

void ArmSignalRecord() {
  const char* path = std::getenv("QUORVEL_RESULT_FILE");
  if (path == nullptr || *path == '\0') return;
  g_target = path;
  const size_t slash = g_target.find_last_of('/');
  const std::string name = slash == std::string::npos ? g_target : g_target.substr(slash + 1);
  g_folder = slash == std::string::npos ? "." : g_target.substr(0, slash);
  if (g_folder.empty()) g_folder = "/";
  g_temporary = g_folder + "/.tmp-" + name + "-signal-" + std::to_string(getpid());
  g_armed = true;
  AlsoOnTerminatingSignal(WriteSignalRecord);
}

std::string SignalRecordJson(const RunRecord& record, const PieceRecord* inFlight, int signal) {
  const std::string reason = TaggedText(
      LocationTag::EndedBySignal,
      "The run was ended by signal " + std::to_string(signal) + " (" + SignalName(signal) + ").");
  RunRecord ended;
  ended.scenario = record.scenario;
  ended.phone = record.phone;
  ended.pieces = record.pieces;
  ended.unsent = record.unsent;
  ended.nextPieceNumber = record.nextPieceNumber;
  PieceOutcome outcome = PieceOutcome::kPassing;
  if (inFlight != nullptr) {
    // Its request may have reached the site: a retry may send it twice, and the caller is told.
    PieceRecord piece = *inFlight;
    piece.outcome = PieceOutcome::kUnknown;
    piece.reason = reason;
    ended.pieces.push_back(std::move(piece));
    outcome = PieceOutcome::kUnknown;
  } else if (record.Decided()) {
    outcome = record.Outcome();
  } else if (!record.pieces.empty()) {
    outcome = record.pieces.back().outcome;
    // Every piece tried went, but the rest of the message did not: sending it may succeed.
    if (outcome == PieceOutcome::kSent && !record.unsent.empty()) outcome = PieceOutcome::kPassing;
  }
  // As at every end, a run that sent everything has no reason to give.
  ended.Decide(outcome, outcome == PieceOutcome::kSent ? "" : reason);
  return ended.Json(128 + signal);
}

void PublishSignalRecord(const RunRecord& record, const PieceRecord* inFlight) {
  if (!g_armed || g_ending.load()) return;
  Rendered* target = g_published.load() == g_buffers.data() ? &g_buffers[1] : g_buffers.data();
  for (size_t slot = 0; slot < kSignals.size(); ++slot) {
    target->texts[slot] = SignalRecordJson(record, inFlight, kSignals[slot]);
  }
  g_published.store(target);
}

}  // namespace quorvel
