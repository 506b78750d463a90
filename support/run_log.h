#pragma once

#include <ctime>
#include <string>

namespace quorvel {

// The run log: one line per entry, appended to the file that the stored setting LOGFILE names.
// Every part of the program that logs goes through WriteLog; the caller decides whether an
// event is logged at all, WriteLog only writes nothing while no log file is configured.
class RunLog {
 public:
  virtual ~RunLog() = default;
  // Appends one entry. Failures are shown to the user (in every mode, quiet included) and
  // never reach the caller.
  virtual void WriteLog(const std::string& text) = 0;
};

// "dd.mm.yy hh:mm:ss" of a local time.
std::string FormatLogTimeStamp(const std::tm& time);

// One log line without its CR LF: time stamp, TAB, the mark and a TAB when the mark flag is
// set, then the text; every CR and LF becomes a blank and runs of blanks collapse to one.
std::string BuildLogLine(const std::tm& time, bool markFlag, const std::string& mark,
                         const std::string& text);

}  // namespace quorvel
