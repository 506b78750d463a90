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

  edNUM = new QLineEdit(this);
  edNUM->setObjectName(QStringLiteral("edNUM"));
  edNUM->setGeometry(240, 28, 74, 28);
  QFont editFont = edNUM->font();
  editFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Sans Serif")});
  editFont.setPixelSize(16);
  edNUM->setFont(editFont);

  BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(240, 68, 75, 25);
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(8, 8, 220, 98);
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Sunken);
  Panel1->setLineWidth(1);

  Image1 = new QLabel(Panel1);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(1, 1, 218, 96);
  Image1->setAlignment(Qt::AlignCenter);

  chStrech = new QCheckBox(QStringLiteral("Stretch"), this);
  chStrech->setObjectName(QStringLiteral("chStrech"));
  chStrech->setGeometry(237, 2, 79, chStrech->sizeHint().height());
  chStrech->setToolTip(QString::fromUtf8("Увеличить картинку"));
  // The picture follows every change of the box; only a click by the person is stored, so the
  // state set from the file while the dialog is made is never written back.
  connect(chStrech, &QCheckBox::toggled, this, [this] { ApplyStretch(); });
  connect(chStrech, &QCheckBox::clicked, this, [this] { chStrechClick(); });

  setTabOrder(edNUM, BitBtn1);
  setTabOrder(BitBtn1, chStrech);
  edNUM->setFocus();

  BuildLayout();
}

void CodeDialog::BuildLayout() {
  chStrech->setChecked(settings_.ReadImage());
  ApplyStretch();
}

void CodeDialog::chStrechClick() {
  ApplyStretch();
  // A settings file that cannot be written only loses the preference for the next dialog.
  settings_.WriteImage(chStrech->isChecked());
}

void CodeDialog::ApplyStretch() { Image1->setScaledContents(chStrech->isChecked()); }

void CodeDialog::SetPicture(const QImage& picture) {
  if (picture.isNull()) {
    Image1->clear();
  } else {
    Image1->setPixmap(QPixmap::fromImage(picture));
  }
}

void CodeDialog::showEvent(QShowEvent* event) {
  // Placed at the centre of the desktop.
  if (QScreen* screen = this->screen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  }
  QDialog::showEvent(event);
  edNUM->setFocus();
}

std::optional<std::string> DialogCodePrompt::AskCode(const CodePicture& picture) {
  CodeDialog dialog(settings_);
  dialog.SetPicture(picture.image);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return QStringToCp1251(dialog.edNUM->text());
}

}  // namespace quorvel
