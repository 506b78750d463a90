#pragma once

#include <functional>
#include <vector>

#include "support/message_pump.h"
#include "tests/fakes/fake_timer.h"

namespace quorvel::testing {

// A pump on virtual time: Sleep advances the clock and lets the attached fake timers fire at
// the next ProcessMessages, as window timers would. Nothing really sleeps.
class FakeMessagePump : public MessagePump {
 public:
  void ProcessMessages() override {
    ++processCalls;
    for (FakeTimer* t : timers) t->Advance(pendingMilliseconds_);
    pendingMilliseconds_ = 0;
    if (onProcess) onProcess();
  }
  void Sleep(int milliseconds) override {
    sleeps.push_back(milliseconds);
    elapsedMilliseconds += milliseconds;
    pendingMilliseconds_ += milliseconds;
  }
  long long MonotonicMilliseconds() const override { return elapsedMilliseconds; }
  bool QuitRequested() const override { return quit; }
  void RequestQuit() override { quit = true; }

  std::vector<FakeTimer*> timers;
  std::function<void()> onProcess;  // runs inside every ProcessMessages
  std::vector<int> sleeps;
  long long elapsedMilliseconds = 0;
  int processCalls = 0;
  bool quit = false;

 private:
  int pendingMilliseconds_ = 0;
};

}  // namespace quorvel::testing
