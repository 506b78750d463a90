/*
 * Routes each run message to boxes, the log, standard error or nothing, according to the run
 * settings. Tell maps a notice kind onto one routing method. Diagnose also calls DebugNote, so
 * with both -DM and -D one text becomes a box and a log entry. The two callbacks may be empty and
 * are checked before each call.
 */
#include "app/run_notices.h"

namespace quorvel {

RunNotices::RunNotices(const RunSettings& settings, MessageBoxes& boxes,
                       std::function<void(const std::string&)> writeLog,
                       std::function<void(const std::string&)> printLine)
    : settings_(settings),
      boxes_(boxes),
      writeLog_(std::move(writeLog)),
      printLine_(std::move(printLine)) {}

void RunNotices::Tell(const SendNotice& notice) {
  // A kind outside these four cases leaves the switch and is dropped.
  switch (notice.kind) {
    case NoticeKind::kDiagnostic:
      Diagnose(notice.text, notice.icon);
      return;
    case NoticeKind::kDebugNote:
      DebugNote(notice.text);
      return;
    case NoticeKind::kFailure:
      ShowUnlessQuiet(notice.text, notice.icon);
      return;
    case NoticeKind::kAlways:
      Show(notice.text, notice.icon);
      return;
  }
}

void RunNotices::Diagnose(const std::string& text, MessageIcon icon) {
  if (settings_.debugMessages) boxes_.Show(text, icon);
  DebugNote(text);
}

void RunNotices::DebugNote(const std::string& text) {
  if (settings_.debugMode) WriteLog(text);
}

void RunNotices::ShowUnlessQuiet(const std::string& text, MessageIcon icon) {
  if (!settings_.quiet) boxes_.Show(text, icon);
}

void RunNotices::Show(const std::string& text, MessageIcon icon) { boxes_.Show(text, icon); }

void RunNotices::PrintUnlessQuiet(const std::string& text) {
  if (!settings_.quiet && printLine_) printLine_(text);
}

void RunNotices::WriteLog(const std::string& text) {
  if (writeLog_) writeLog_(text);
}

}  // namespace quorvel
