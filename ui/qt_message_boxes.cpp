/*
 * Shows each message as a modal QMessageBox with one OK button. The caption is the stored title,
 * and the text is converted from UTF-8.
 */
#include "ui/qt_message_boxes.h"

#include <QMessageBox>

#include "support/text_codec.h"

namespace quorvel {

void QtMessageBoxes::Show(const std::string& text, MessageIcon icon) {
  QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
  switch (icon) {
    case MessageIcon::None:
      boxIcon = QMessageBox::NoIcon;
      break;
    case MessageIcon::Information:
      boxIcon = QMessageBox::Information;
      break;
    case MessageIcon::Error:
      // MessageIcon::Error is shown with Qt's Critical icon.
      boxIcon = QMessageBox::Critical;
      break;
  }
  QMessageBox box(boxIcon, QStringFromUtf8(title_), QStringFromUtf8(text), QMessageBox::Ok);
  // exec blocks until the box is closed.
  box.exec();
}

}  // namespace quorvel
