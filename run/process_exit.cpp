#include "run/process_exit.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/terminal_progress.h"
#include "browser/chromium/chromium_process.h"
#include "root/code_request.h"

namespace quorvel {
namespace {

void ReleaseWhatMustNotOutliveTheRun() {
  // All use only async-signal-safe calls, so the signal handler shares them.
  ShutdownAllBrowsers();
  RemovePendingCodePictures();
  EraseProgressLine();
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

void EndProcessOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnTerminatingSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace quorvel
