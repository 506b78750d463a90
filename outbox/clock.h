#pragma once

#include <cstdint>
#include <string>

namespace quorvel::outbox {

// Seconds since the epoch. The outbox counts its retries and ages in whole seconds: the
// shortest wait it knows is a minute.
using Seconds = std::int64_t;

// Where the outbox's logic reads the time, so that its tests run days of retries on a
// virtual clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Seconds Now() const = 0;
};

class SystemClock : public Clock {
 public:
  Seconds Now() const override;
};

// "2026-12-13T15:45:01Z"; the inverse returns false for any other form.
std::string FormatTime(Seconds time);
bool ParseTime(const std::string& text, Seconds& time);

}  // namespace quorvel::outbox
