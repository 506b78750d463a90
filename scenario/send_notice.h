#pragma once

#include <string>

#include "support/message_icon.h"

namespace quorvel {

// What kind of notice a scenario operation gives; the run decides from it, by its mode, where
// the notice goes. The scenario layer itself shows nothing and logs nothing.
enum class NoticeKind {
  kDiagnostic,  // a box with -DM (in quiet mode too), then a log entry with -D
  kDebugNote,   // a log entry with -D only
  kFailure,     // a box unless the run is quiet
  kAlways,      // a box whatever the mode
};

// One notice, in the order the operation gives them.
struct SendNotice {
  NoticeKind kind = NoticeKind::kDiagnostic;
  std::string text;  // UTF-8
  MessageIcon icon = MessageIcon::None;
};

// Where a scenario operation hands its notices, one by one as they arise: the run shows or logs
// each at once, so that they keep their place among the log entries and boxes that other parts
// of the run give meanwhile (the browser's notes, a run time limit that passes in a box).
class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  virtual void Tell(const SendNotice& notice) = 0;
};

}  // namespace quorvel
