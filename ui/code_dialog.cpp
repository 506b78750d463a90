#include "ui/code_dialog.h"

#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "support/text_codec.h"

namespace quorvel {

CodeDialog::CodeDialog(DialogSettings settings, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)) {
  setWindowTitle(QStringLiteral("Input Code"));
  // A fixed frame: the client area has one size and the window cannot be resized.
  setFixedSize(324, 114);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);

  codeEdit = new QLineEdit(this);
  codeEdit->setObjectName(QStringLiteral("edNUM"));
  codeEdit->setGeometry(240, 28, 74, 28);
  QFont editFont = codeEdit->font();
  editFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Sans Serif")});
  editFont.setPixelSize(16);
  codeEdit->setFont(editFont);

  okButton = new QPushButton(QStringLiteral("OK"), this);
  okButton->setObjectName(QStringLiteral("BitBtn1"));
  okButton->setGeometry(240, 68, 75, 25);
  okButton->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  okButton->setDefault(true);
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

  panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setGeometry(8, 8, 220, 98);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  panel->setLineWidth(1);

  picture = new QLabel(panel);
  picture->setObjectName(QStringLiteral("Image1"));
  picture->setGeometry(1, 1, 218, 96);
  picture->setAlignment(Qt::AlignCenter);

  stretchBox = new QCheckBox(QStringLiteral("Stretch"), this);
  stretchBox->setObjectName(QStringLiteral("chStrech"));
  stretchBox->setGeometry(237, 2, 79, stretchBox->sizeHint().height());
  stretchBox->setToolTip(QString::fromUtf8("Увеличить картинку"));
  // The picture follows every change of the box; only a click by the person is stored, so the
  // state set from the file while the dialog is made is never written back.
  connect(stretchBox, &QCheckBox::toggled, this, [this] { ApplyStretch(); });
  connect(stretchBox, &QCheckBox::clicked, this, [this] { OnStretchClicked(); });

  setTabOrder(codeEdit, okButton);
  setTabOrder(okButton, stretchBox);
  codeEdit->setFocus();

  BuildLayout();
}

void CodeDialog::BuildLayout() {
  stretchBox->setChecked(settings_.ReadStretch());
  ApplyStretch();
}

void CodeDialog::OnStretchClicked() {
  ApplyStretch();
  // A settings file that cannot be written only loses the preference for the next dialog.
  settings_.StoreStretch(stretchBox->isChecked());
}

void CodeDialog::ApplyStretch() { picture->setScaledContents(stretchBox->isChecked()); }

void CodeDialog::SetPicture(const QImage& image) {
  if (image.isNull()) {
    picture->clear();
  } else {
    picture->setPixmap(QPixmap::fromImage(image));
  }
}

void CodeDialog::showEvent(QShowEvent* event) {
  // Placed at the centre of the desktop.
  if (QScreen* screen = this->screen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  }
  QDialog::showEvent(event);
  codeEdit->setFocus();
}

std::optional<std::string> DialogCodePrompt::AskCode(const CodePicture& picture) {
  CodeDialog dialog(settings_);
  dialog.SetPicture(picture.image);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.codeEdit->text().toStdString();
}

}  // namespace quorvel
