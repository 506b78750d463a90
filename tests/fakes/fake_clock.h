#pragma once

#include <ctime>

#include "support/clock.h"

namespace quorvel::testing {

// A clock that shows whatever time the test sets.
class FakeClock : public Clock {
 public:
  FakeClock() { Set(2026, 12, 6, 9, 30, 5); }
  void Set(int year, int month, int day, int hour, int minute, int second) {
    now = std::tm{};
    now.tm_year = year - 1900;
    now.tm_mon = month - 1;
    now.tm_mday = day;
    now.tm_hour = hour;
    now.tm_min = minute;
    now.tm_sec = second;
  }
  std::tm LocalNow() const override { return now; }
  std::tm now{};
};

}  // namespace quorvel::testing
