#pragma once

#include <functional>

namespace quorvel {

// The one user-interface thread's message processing. Waits in the program poll: they
// process pending messages (browser events, timers, the browser pipe), sleep, and look
// again. Timers and browser events take effect only inside ProcessMessages.
class MessagePump {
 public:
  virtual ~MessagePump() = default;

  // Handles every message that is pending now, without waiting for new ones.
  virtual void ProcessMessages() = 0;

  // Blocks the thread; no message is handled meanwhile (only a SleepWatch is served).
  virtual void Sleep(int milliseconds) = 0;

  // Milliseconds of this thread's time since some fixed point: the monotonic wall clock for the
  // real pump. Waits that must not outlast a real-time bound measure it here.
  virtual long long MonotonicMilliseconds() const = 0;

  // True once the run has been asked to quit (its time limit passed); every wait ends then.
  virtual bool QuitRequested() const = 0;
  virtual void RequestQuit() = 0;
};

// Input that is served while the thread sleeps. The web browser holds every page request until
// the program lets it go; a request that came in at the start of a 100 ms sleep would wait out
// the whole sleep and slow every page down. While a watch lives, QtMessagePump::Sleep wakes for
// data on its descriptor and runs its handler on this thread, then sleeps on until its time is
// up. The handler returns false when the descriptor is not to be watched for the rest of the
// sleep (its other end has gone). Timers and posted events still wait for ProcessMessages.
class SleepWatch {
 public:
  SleepWatch(int fd, std::function<bool()> handler);
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  int Fd() const { return fd_; }
  bool Serve() { return handler_(); }

 private:
  int fd_;
  std::function<bool()> handler_;
};

// The real pump over the Qt event loop of the current thread.
class QtMessagePump : public MessagePump {
 public:
  void ProcessMessages() override;
  void Sleep(int milliseconds) override;
  long long MonotonicMilliseconds() const override;
  bool QuitRequested() const override { return quitRequested_; }
  // Also ends every modal loop of the thread (an open box or dialog returns as if cancelled)
  // and keeps new ones from starting: nothing the run does after a quit request waits for a
  // person.
  void RequestQuit() override;

 private:
  bool quitRequested_ = false;
};

// A pump for a run without a browser or timers to wait for: it processes nothing, sleeps not
// at all, its clock stands still and no quit is ever asked for.
class NullMessagePump : public MessagePump {
 public:
  void ProcessMessages() override {}
  void Sleep(int /*milliseconds*/) override {}
  long long MonotonicMilliseconds() const override { return 0; }
  bool QuitRequested() const override { return false; }
  void RequestQuit() override {}
};

}  // namespace quorvel
