#pragma once

#include <functional>
#include <memory>

class QTimer;

namespace quorvel {

// A window timer: once enabled it calls its handler every interval, but only while messages
// are processed. Setting the interval or the enabled state to the value it already has
// changes nothing (the countdown goes on).
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void SetInterval(int milliseconds) = 0;
  virtual int Interval() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetHandler(std::function<void()> handler) = 0;
};

// The real timer over QTimer.
class QtTimer : public Timer {
 public:
  explicit QtTimer(int milliseconds);
  ~QtTimer() override;
  void SetInterval(int milliseconds) override;
  int Interval() const override;
  void SetEnabled(bool enabled) override;
  bool Enabled() const override;
  void SetHandler(std::function<void()> handler) override;

 private:
  std::unique_ptr<QTimer> timer_;
  std::function<void()> handler_;
};

// A timer that keeps its settings and never fires: for a run where no time passes, such as
// quorvel-check's.
class NullTimer : public Timer {
 public:
  void SetInterval(int milliseconds) override { interval_ = milliseconds; }
  int Interval() const override { return interval_; }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  void SetHandler(std::function<void()> /*handler*/) override {}

 private:
  int interval_ = 0;
  bool enabled_ = false;
};

}  // namespace quorvel
