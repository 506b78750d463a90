/*
 * Reads the system clock in whole seconds and converts Seconds to and from the UTC text form,
 * using gmtime_r and timegm so the local time zone plays no part.
 */
#include "outbox/clock.h"

#include <ctime>

namespace quorvel::outbox {

Seconds SystemClock::Now() const { return static_cast<Seconds>(std::time(nullptr)); }

std::string FormatTime(Seconds time) {
  std::time_t value = static_cast<std::time_t>(time);
  std::tm parts{};
  gmtime_r(&value, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

bool ParseTime(const std::string& text, Seconds& time) {
  std::tm parts{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  // Any text left after the Z rejects the whole string.
  if (end == nullptr || *end != '\0') return false;
  time = static_cast<Seconds>(timegm(&parts));
  return true;
}

}  // namespace quorvel::outbox
