#include "support/message_pump.h"

#include <poll.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <vector>

namespace quorvel {

namespace {

// The watches of this thread's sleeps; everything runs on the one user-interface thread.
std::vector<SleepWatch*>& Watches() {
  static std::vector<SleepWatch*> watches;
  return watches;
}

}  // namespace

SleepWatch::SleepWatch(int fd, std::function<bool()> handler)
    : fd_(fd), handler_(std::move(handler)) {
  Watches().push_back(this);
}

SleepWatch::~SleepWatch() {
  auto& watches = Watches();
  watches.erase(std::remove(watches.begin(), watches.end(), this), watches.end());
}

void QtMessagePump::ProcessMessages() {
  // Posted deferred deletes are part of what a pending-message pass must finish.
  QCoreApplication::sendPostedEvents(nullptr, 0);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtMessagePump::RequestQuit() {
  quitRequested_ = true;
  QCoreApplication::exit(0);
}

long long QtMessagePump::MonotonicMilliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void QtMessagePump::Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  if (Watches().empty()) {
    QThread::msleep(static_cast<unsigned long>(milliseconds));
    return;
  }
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  // Descriptors whose other end has gone are left alone for the rest of this sleep.
  std::vector<int> dropped;
  for (;;) {
    // Rounded up: a sleep never ends before its time.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return;
    std::vector<pollfd> fds;
    for (SleepWatch* watch : Watches()) {
      if (std::find(dropped.begin(), dropped.end(), watch->Fd()) == dropped.end()) {
        fds.push_back({watch->Fd(), POLLIN, 0});
      }
    }
    if (fds.empty()) {
      QThread::msleep(static_cast<unsigned long>(left));
      return;
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) continue;
    for (const pollfd& ready : fds) {
      if (ready.revents == 0) continue;
      // A handler may end a watch (or start one); the watch is looked up again.
      auto& watches = Watches();
      auto it = std::find_if(watches.begin(), watches.end(),
                             [&](SleepWatch* w) { return w->Fd() == ready.fd; });
      bool keep = it != watches.end() && (*it)->Serve();
      if (!keep || (ready.revents & (POLLHUP | POLLERR | POLLNVAL))) dropped.push_back(ready.fd);
    }
  }
}

}  // namespace quorvel
