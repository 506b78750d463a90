#pragma once

#include <ctime>

namespace quorvel {

// The local wall clock, for the time stamps of the run log.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::tm LocalNow() const = 0;
};

class SystemClock : public Clock {
 public:
  std::tm LocalNow() const override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
  }
};

}  // namespace quorvel
