#include "run/process_exit.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "browser/chromium/chromium_process.h"
#include "root/code_request.h"

namespace quorvel {
namespace {

// Written once before the signal handlers are set and only read afterwards.
void (*g_alsoRelease)() = nullptr;

void ReleaseWhatMustNotOutliveTheRun() {
  // All use only async-signal-safe calls, so the signal handler shares them.
  ShutdownAllBrowsers();
  RemovePendingCodePictures();
  if (g_alsoRelease != nullptr) g_alsoRelease();
}

void OnTerminatingSignal(int signal) {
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

void EndProcessOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnTerminatingSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace quorvel
