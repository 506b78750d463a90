#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "root/code_prompt.h"
#include "ui/dialog_settings.h"

class QCheckBox;
class QFrame;
class QImage;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

// The code dialog: the picture on the left, the edit for the code and OK on the right, and the
// Stretch check box above them, whose state the dialog keeps in its settings file between runs.
class CodeDialog : public QDialog {
 public:
  explicit CodeDialog(DialogSettings settings, QWidget* parent = nullptr);

  // Shows image in the picture area; a null image leaves the area empty.
  void SetPicture(const QImage& image);

  // The controls, in tab order (the panel holds the picture and takes no focus).
  QLineEdit* codeEdit = nullptr;
  QPushButton* okButton = nullptr;
  QFrame* panel = nullptr;
  QLabel* picture = nullptr;
  QCheckBox* stretchBox = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Sets the check box from the settings file and the picture's stretching from the box.
  void BuildLayout();
  // A change of the check box made by the person: the picture follows it and the file keeps it.
  void OnStretchClicked();
  void ApplyStretch();

  DialogSettings settings_;
};

// Asks through CodeDialog, shown modally; closing it without OK gives no code.
class DialogCodePrompt : public CodePrompt {
 public:
  explicit DialogCodePrompt(DialogSettings settings = DialogSettings(DialogSettings::DefaultPath()))
      : settings_(std::move(settings)) {}
  std::optional<std::string> AskCode(const CodePicture& picture) override;

 private:
  DialogSettings settings_;
};

}  // namespace quorvel
