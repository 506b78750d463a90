/*
 * Builds the text of one run-log line; neither function touches a file, so opening and writing the
 * log stays with the RunLog implementation.
 */
#include "support/run_log.h"

#include <cstdio>

namespace quorvel {

std::string FormatLogTimeStamp(const std::tm& time) {
  char text[32];
  // Each field is taken modulo 100 so it prints as two digits: tm_year 125 gives "25", and tm_mon
  // counts from 0, hence the +1.
  std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d:%02d", time.tm_mday % 100,
                (time.tm_mon + 1) % 100, time.tm_year % 100, time.tm_hour % 100, time.tm_min % 100,
                time.tm_sec % 100);
  return text;
}

std::string BuildLogLine(const std::tm& time, bool markFlag, const std::string& mark,
                         const std::string& text) {
  std::string line = FormatLogTimeStamp(time);
  line += '\t';
  if (markFlag) {
    line += mark;
    line += '\t';
  }
  line += text;
  // CR and LF become blanks, then every run of blanks shrinks to one blank. Tabs stay.
  std::string collapsed;
  collapsed.reserve(line.size());
  for (char c : line) {
    if (c == '\r' || c == '\n') c = ' ';
    if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
    collapsed.push_back(c);
  }
  return collapsed;
}

}  // namespace quorvel
