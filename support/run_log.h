#pragma once

#include <ctime>
#include <string>

#include "run/run_context.h"
#include "support/clock.h"
#include "support/message_boxes.h"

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

// The log file as a file: opened, appended to with one write() and closed for every entry, so
// that several runs sharing one log interleave whole lines and nothing is lost in a buffer.
// Entries are written in Windows-1251, which the log's readers expect. The stored passwords
// and the credentials of Authorization lines are masked in every entry (see SecretMask).
class FileRunLog : public RunLog {
 public:
  // The log file path and the mark are read at every entry: the run fills them in after this
  // object has been made. All references must outlive the log.
  FileRunLog(const RunSettings& settings, const StoredSettings& stored, const Clock& clock,
             MessageBoxes& boxes);
  void WriteLog(const std::string& text) override;

 private:
  const RunSettings& settings_;
  const StoredSettings& stored_;
  const Clock& clock_;
  MessageBoxes& boxes_;
};

// "dd.mm.yy hh:mm:ss" of a local time.
std::string FormatLogTimeStamp(const std::tm& time);

// One log line without its CR LF: time stamp, TAB, the mark and a TAB when the mark flag is
// set, then the text; every CR and LF becomes a blank and runs of blanks collapse to one.
std::string BuildLogLine(const std::tm& time, bool markFlag, const std::string& mark,
                         const std::string& text);

}  // namespace quorvel
