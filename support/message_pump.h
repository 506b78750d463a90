#pragma once

namespace quorvel {

// The one user-interface thread's message processing. Waits in the program poll: they
// process pending messages (browser events, timers, the browser pipe), sleep, and look
// again. Timers and browser events take effect only inside ProcessMessages.
class MessagePump {
 public:
  virtual ~MessagePump() = default;

  // Handles every message that is pending now, without waiting for new ones.
  virtual void ProcessMessages() = 0;

  // Blocks the thread; no message is handled meanwhile.
  virtual void Sleep(int milliseconds) = 0;

  // True once the application has been asked to quit (SIGINT, SIGTERM); every wait ends then.
  virtual bool QuitRequested() const = 0;
  virtual void RequestQuit() = 0;
};

// The real pump over the Qt event loop of the current thread.
class QtMessagePump : public MessagePump {
 public:
  void ProcessMessages() override;
  void Sleep(int milliseconds) override;
  bool QuitRequested() const override { return quitRequested_; }
  void RequestQuit() override { quitRequested_ = true; }

 private:
  bool quitRequested_ = false;
};

}  // namespace quorvel
