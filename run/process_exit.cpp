#include "run/process_exit.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "browser/chromium/chromium_process.h"
#include "root/code_request.h"

namespace quorvel {
namespace {

// Written once before the signal handlers are set and only read afterwards.
void (*g_alsoRelease)() = nullptr;
void (*g_alsoOnSignal)(int) = nullptr;
// Set by the first terminating signal; lock-free, so the handler may use it.
std::atomic<bool> g_ending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void ReleaseWhatMustNotOutliveTheRun() {
  // All use only async-signal-safe calls, so the signal handler shares them.
  ShutdownAllBrowsers();
  RemovePendingCodePictures();
  if (g_alsoRelease != nullptr) g_alsoRelease();
}

void OnTerminatingSignal(int signal) {
  // The handler masks the other terminating signals, but another thread may take one at the
  // same time: it waits for the first to end the process rather than remove the browsers or
  // write the record twice at once.
  if (g_ending.exchange(true)) {
    for (;;) pause();
  }
  if (g_alsoOnSignal != nullptr) g_alsoOnSignal(signal);
  ReleaseWhatMustNotOutliveTheRun();
  _exit(128 + signal);
}

}  // namespace

void EndProcess(int status) {
  ReleaseWhatMustNotOutliveTheRun();
  std::fflush(nullptr);
  std::_Exit(status & 0xFF);
}

void AlsoReleaseAtEnd(void (*release)()) { g_alsoRelease = release; }

void AlsoOnTerminatingSignal(void (*step)(int signal)) { g_alsoOnSignal = step; }

void EndProcessOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnTerminatingSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace quorvel
