#pragma once

#include <string>

#include "support/message_boxes.h"

namespace quorvel {

// Message boxes on a desktop: a modal QMessageBox with the application title as caption. It
// runs its own event loop, so timers and browser events go on while it is open. Needs a
// QApplication.
class QtMessageBoxes : public MessageBoxes {
 public:
  void Show(const std::string& text, MessageIcon icon = MessageIcon::None) override;
  void SetTitle(const std::string& title) override { title_ = title; }

 private:
  std::string title_;
};

}  // namespace quorvel
