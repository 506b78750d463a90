#pragma once

#include <string>

#include "run/run_context.h"
#include "support/clock.h"
#include "support/message_boxes.h"
#include "support/run_log.h"

namespace quorvel {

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

}  // namespace quorvel
