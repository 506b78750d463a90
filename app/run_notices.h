#pragma once

#include <functional>
#include <string>

#include "run/run_context.h"
#include "scenario/send_notice.h"
#include "support/message_boxes.h"

namespace quorvel {

// Where everything the run has to tell goes, by the run's mode: the one place that decides
// whether a text becomes a box, a log entry, both or nothing. The run sequence, the sends
// through a scenario and the hang-up all report through it; the scenario operations hand it
// their notices.
class RunNotices : public NoticeSink {
 public:
  // writeLog: the run log's writing operation; may be empty, then nothing is logged.
  // printLine: writes a line on standard error; may be empty, then nothing is printed.
  RunNotices(const RunSettings& settings, MessageBoxes& boxes,
             std::function<void(const std::string&)> writeLog,
             std::function<void(const std::string&)> printLine = {});

  // A notice of a scenario operation, by its kind.
  void Tell(const SendNotice& notice) override;

  // A diagnostic: a box with -DM (in quiet mode too), then a log entry with -D.
  void Diagnose(const std::string& text, MessageIcon icon = MessageIcon::Information);
  // A log entry with -D only.
  void DebugNote(const std::string& text);
  // A box unless the run is quiet: the failures and reports of the run.
  void ShowUnlessQuiet(const std::string& text, MessageIcon icon);
  // A box whatever the mode.
  void Show(const std::string& text, MessageIcon icon);
  // A line on standard error unless the run is quiet, whatever the mode of the boxes: for the
  // person or job that started the run, about how it was started.
  void PrintUnlessQuiet(const std::string& text);
  // A log entry whatever the mode (the log itself writes nothing while no file is set).
  void WriteLog(const std::string& text);

 private:
  const RunSettings& settings_;
  MessageBoxes& boxes_;
  std::function<void(const std::string&)> writeLog_;
  std::function<void(const std::string&)> printLine_;
};

}  // namespace quorvel
