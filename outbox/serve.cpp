/*
 * Runs the outbox service loop. SIGTERM, SIGINT and SIGHUP are blocked and read through a
 * signalfd, and inotify watches the incoming and queued folders. Each turn drains the watch
 * events, calls dispatcher.Pass(), then polls both descriptors with a timeout taken from the wake
 * time that Pass returns. A new file or the timeout starts another pass; a readable signal
 * descriptor closes both and returns 0.
 */
#include "outbox/serve.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace quorvel::outbox {
namespace {

// Reads every pending event, so that one poll wakes once for a burst of new files.
void Drain(int fd) {
  // The descriptor is non-blocking, so the loop ends once nothing is left instead of waiting.
  alignas(inotify_event) char buffer[16384];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

int Serve(const Spool& spool, Dispatcher& dispatcher, const Clock& clock) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  // Blocked signals queue for the signalfd instead of ending the process, even while an attempt
  // runs.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  int watchFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (signalFd < 0 || watchFd < 0) {
    std::fprintf(stderr, "quorvel-outbox: cannot watch the outbox: %s\n", std::strerror(errno));
    return 1;
  }
  // IN_MOVED_TO catches files renamed into a folder, and IN_CLOSE_WRITE catches files written
  // there in place.
  const uint32_t events = IN_MOVED_TO | IN_CLOSE_WRITE;
  for (State state : {State::Incoming, State::Queued}) {
    if (inotify_add_watch(watchFd, spool.Folder(state).c_str(), events) < 0) {
      std::fprintf(stderr, "quorvel-outbox: cannot watch %s: %s\n", spool.Folder(state).c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  std::fprintf(stderr, "quorvel-outbox: serving %s\n", spool.root().c_str());
  while (true) {
    Drain(watchFd);
    std::optional<Seconds> wake = dispatcher.Pass();
    // -1 makes poll wait without limit when no retry is due.
    int timeout = -1;
    if (wake) {
      Seconds wait = std::max<Seconds>(0, *wake - clock.Now());
      // A wake time already past gives 0, so wake 100 at now 130 polls without waiting. Seconds
      // are capped at INT_MAX/1000 so the milliseconds fit an int.
      timeout = static_cast<int>(std::min<Seconds>(wait, INT_MAX / 1000) * 1000);
    }
    pollfd fds[2] = {{watchFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
    int ready = poll(fds, 2, timeout);
    // EINTR just leads to another pass.
    if (ready < 0 && errno != EINTR) return 1;
    if (fds[1].revents != 0) {
      signalfd_siginfo info{};
      if (read(signalFd, &info, sizeof info) > 0)
        std::fprintf(stderr, "quorvel-outbox: ending on signal %u\n", info.ssi_signo);
      close(watchFd);
      close(signalFd);
      return 0;
    }
  }
}

}  // namespace quorvel::outbox
