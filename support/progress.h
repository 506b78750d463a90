#pragma once

#include <memory>
#include <string>

#include "support/message_boxes.h"

namespace quorvel {

// The long steps of a send, as a person watching it would name them.
enum class ProgressStep {
  StartingBrowser,   // the browser process is being started
  Loading,           // an address is loading (detail: the address)
  Settling,          // the page has loaded and is given time to settle
  SendingForm,       // a form is being filled in and sent
  WaitingForAnswer,  // the answer to a sent form is awaited
  Pausing,           // the pause the scenario asked for before the next piece
};

// Whether a step counts the seconds it takes. A step that waits on the page's own clock takes
// what the page takes, and a count would only say how fast the machine is.
enum class StepCount { Seconds, None };

// Tells a person what a send is doing while it does it. The run reports its steps here; an
// implementation decides whether and how they are seen. Reports cost nothing when nobody
// watches, so they may be made wherever a step begins.
class Progress {
 public:
  virtual ~Progress() = default;

  // The send the following steps belong to: the scenario's name and the piece, counting from
  // 1, of how many this scenario sends. Texts are UTF-8.
  virtual void Send(const std::string& scenario, int piece, int pieces) = 0;
  // A step of the current send begins; detail says more where the step has
  // something to say, such as the address that loads.
  virtual void Step(ProgressStep step, const std::string& detail = {},
                    StepCount count = StepCount::Seconds) = 0;
  // Takes whatever is shown away, so that the next text the program writes stands alone.
  // Called before every message box and at the end of the run.
  virtual void Clear() = 0;
};

// Nobody watches.
class NoProgress : public Progress {
 public:
  void Send(const std::string&, int, int) override {}
  void Step(ProgressStep, const std::string&, StepCount) override {}
  void Clear() override {}
};

// Message boxes that take the progress away before each box, so that a box printed on the
// terminal never shares a line with the status of a send.
class ProgressClearingBoxes : public MessageBoxes {
 public:
  ProgressClearingBoxes(std::unique_ptr<MessageBoxes> inner, Progress& progress)
      : inner_(std::move(inner)), progress_(progress) {}
  void Show(const std::string& text, MessageIcon icon = MessageIcon::None) override {
    progress_.Clear();
    inner_->Show(text, icon);
  }
  void SetTitle(const std::string& title) override { inner_->SetTitle(title); }

 private:
  std::unique_ptr<MessageBoxes> inner_;
  Progress& progress_;
};

}  // namespace quorvel
