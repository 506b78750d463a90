#pragma once

#include <functional>

#include "support/timer.h"

namespace quorvel::testing {

// A timer that fires only when the test (or a FakeMessagePump) says time has passed.
class FakeTimer : public Timer {
 public:
  explicit FakeTimer(int milliseconds = 0) : interval_(milliseconds) {}
  void SetInterval(int milliseconds) override {
    if (milliseconds != interval_) {
      interval_ = milliseconds;
      elapsed_ = 0;
      ++intervalChanges;
    }
  }
  int Interval() const override { return interval_; }
  void SetEnabled(bool enabled) override {
    if (enabled != enabled_) {
      enabled_ = enabled;
      elapsed_ = 0;
    }
  }
  bool Enabled() const override { return enabled_; }
  void SetHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

  // Lets time pass; the handler runs once for every whole interval while enabled.
  void Advance(int milliseconds) {
    if (!enabled_ || interval_ <= 0) return;
    elapsed_ += milliseconds;
    while (enabled_ && elapsed_ >= interval_) {
      elapsed_ -= interval_;
      ++fired;
      if (handler_) handler_();
    }
  }
  void Fire() {
    ++fired;
    if (handler_) handler_();
  }

  int fired = 0;
  int intervalChanges = 0;

 private:
  int interval_;
  bool enabled_ = false;
  int elapsed_ = 0;
  std::function<void()> handler_;
};

}  // namespace quorvel::testing
