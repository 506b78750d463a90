#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <string>

#include "support/progress.h"

namespace quorvel {

// The progress of a send as one status line on a terminal: written over in place (carriage
// return, then the text, then "erase to the end of the line") and counting the seconds of the
// current step while the run processes its messages. Only for a stream that is a terminal:
// MakeProgress decides.
class TerminalProgress : public Progress {
 public:
  // fd is the terminal (standard error); the line is cut to the terminal's width so that it
  // never wraps, which would leave its first part behind on the screen.
  explicit TerminalProgress(int fd);
  ~TerminalProgress() override;

  void Send(const std::string& scenario, int piece, int pieces) override;
  void Step(ProgressStep step, const std::string& detail, StepCount count) override;
  void Clear() override;

  // The line as it would be shown now, without the terminal controls; for the tests.
  std::string LineText() const;

 private:
  void Draw();

  int fd_;
  std::string scenario_;  // UTF-8
  int piece_ = 0;
  int pieces_ = 0;
  bool stepping_ = false;
  ProgressStep step_ = ProgressStep::StartingBrowser;
  std::string detail_;  // UTF-8
  std::string shownLine_;
  QElapsedTimer stepClock_;  // invalid while the step counts no seconds
  std::unique_ptr<QTimer> ticker_;
};

// A terminal status line when standard error is a terminal that can erase a line (TERM is set
// and not "dumb"); no progress at all otherwise, so that pipes and files get nothing of it.
std::unique_ptr<Progress> MakeProgress();

// Erases a status line that is showing. Uses write(2) only, so the signal handlers and the
// process end may call it.
void EraseProgressLine();

}  // namespace quorvel
