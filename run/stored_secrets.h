#pragma once

#include <memory>
#include <utility>

#include "run/run_context.h"
#include "support/message_boxes.h"
#include "support/secret_mask.h"

namespace quorvel {

// The mask of the stored operator and proxy passwords.
SecretMask StoredSecretsMask(const StoredSettings& stored);

// Message boxes (and the lines on standard error that stand for them) that show every text
// with the stored passwords masked. The stored settings are read at every box: the run fills
// them in after the boxes have been made.
class SecretMaskingBoxes : public MessageBoxes {
 public:
  SecretMaskingBoxes(std::unique_ptr<MessageBoxes> inner, const StoredSettings& stored)
      : inner_(std::move(inner)), stored_(stored) {}
  void Show(const std::string& text, MessageIcon icon) override {
    inner_->Show(StoredSecretsMask(stored_).Apply(text), icon);
  }
  void SetTitle(const std::string& title) override { inner_->SetTitle(title); }

 private:
  std::unique_ptr<MessageBoxes> inner_;
  const StoredSettings& stored_;
};

}  // namespace quorvel
