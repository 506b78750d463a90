#pragma once

#include <string>

#include "support/message_icon.h"

namespace quorvel {

// Where the program shows its message boxes. The run decides what to show and when; the
// implementations only put the text in front of the person: a desktop dialog, or a line on
// standard error on a machine without a display.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;

  // Shows a modal box with the application title as caption and waits until it is closed
  // (a desktop box processes window messages meanwhile; a console box does not wait).
  // The text is UTF-8.
  virtual void Show(const std::string& text, MessageIcon icon = MessageIcon::None) = 0;

  // The caption of every box: the application title.
  virtual void SetTitle(const std::string& title) = 0;
};

}  // namespace quorvel
