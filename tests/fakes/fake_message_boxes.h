/*
 * Stands in for message boxes: each Show is appended to `shown` with its icon, the title is kept,
 * and a test may hook `onShow` to react as a box appears.
 */
#pragma once

#include <string>
#include <vector>

#include "support/message_boxes.h"

namespace quorvel::testing {

// Records every box instead of showing it.
class FakeMessageBoxes : public MessageBoxes {
 public:
  struct Shown {
    std::string text;
    MessageIcon icon;
  };
  std::vector<Shown> shown;
  std::string title;
  std::function<void(const std::string&)> onShow;

  void Show(const std::string& text, MessageIcon icon = MessageIcon::None) override {
    shown.push_back({text, icon});
    // The box is already in `shown` when the hook runs.
    if (onShow) onShow(text);
  }
  void SetTitle(const std::string& t) override { title = t; }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& s : shown) texts.push_back(s.text);
    return texts;
  }
};

}  // namespace quorvel::testing
