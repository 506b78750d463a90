#pragma once

#include <cstdio>
#include <string>

#include "support/message_boxes.h"

namespace quorvel {

// Message boxes on a machine without a display: each box is its text, converted to UTF-8, and a
// newline on standard error. Nothing waits for a key, so unattended runs never hang on a box.
class ConsoleMessageBoxes : public MessageBoxes {
 public:
  // The stream defaults to standard error; tests hand in a file of their own.
  explicit ConsoleMessageBoxes(std::FILE* stream = stderr) : stream_(stream) {}
  void Show(const std::string& text, MessageIcon icon = MessageIcon::None) override;
  void SetTitle(const std::string& title) override { title_ = title; }
  const std::string& Title() const { return title_; }

 private:
  std::FILE* stream_;
  std::string title_;
};

}  // namespace quorvel
