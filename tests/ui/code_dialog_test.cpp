// The code dialog on a real X server: the test starts its own Xvfb on a free display, runs the
// dialog with the xcb platform and drives it with key and mouse events as a person would.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <optional>

#include "tests/testing/process_runner.h"
#include "tests/testing/scoped_environment.h"
#include "tests/testing/xvfb.h"
#include "ui/code_dialog.h"
#include "ui/user_interface.h"

namespace quorvel {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Runs `action` on the code dialog once the modal loop has shown it and it has the focus.
void WhenDialogShown(std::function<void(CodeDialog&)> action) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    auto* dialog = dynamic_cast<CodeDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    action(*dialog);
  });
  timer->start();
}

void ShowAndActivate(CodeDialog& dialog) {
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
}

QImage Solid(int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

class CodeDialogTest : public ::testing::Test {
 protected:
  DialogSettings Settings() const {
    return DialogSettings(home_.File("config/quorvel/quorvel.ini"));
  }
  std::string SettingsText() const { return ReadFileBytes(Settings().Path()); }

  TempDir home_;
};

TEST_F(CodeDialogTest, LayoutAndKeyboardOrder) {
  CodeDialog dialog(Settings());
  EXPECT_EQ(dialog.windowTitle(), "Input Code");
  EXPECT_EQ(dialog.minimumSize(), QSize(324, 114));
  EXPECT_EQ(dialog.maximumSize(), QSize(324, 114));
  EXPECT_EQ(dialog.codeEdit->geometry(), QRect(240, 28, 74, 28));
  EXPECT_EQ(dialog.codeEdit->font().pixelSize(), 16);
  EXPECT_EQ(dialog.okButton->geometry(), QRect(240, 68, 75, 25));
  EXPECT_EQ(dialog.okButton->text(), "OK");
  EXPECT_TRUE(dialog.okButton->isDefault());
  EXPECT_EQ(dialog.panel->geometry(), QRect(8, 8, 220, 98));
  EXPECT_EQ(dialog.panel->frameShadow(), QFrame::Sunken);
  EXPECT_EQ(dialog.picture->geometry(), QRect(1, 1, 218, 96));
  EXPECT_EQ(dialog.stretchBox->text(), "Stretch");
  EXPECT_EQ(dialog.stretchBox->geometry().topLeft(), QPoint(237, 2));
  EXPECT_EQ(dialog.stretchBox->width(), 79);
  EXPECT_EQ(dialog.stretchBox->toolTip(), QString::fromUtf8("Увеличить картинку"));

  ShowAndActivate(dialog);
  QRect screen = dialog.screen()->availableGeometry();
  EXPECT_LE((dialog.frameGeometry().center() - screen.center()).manhattanLength(), 4);
  // The edit has the focus; Tab walks to OK and then to Stretch, the panel takes none.
  EXPECT_EQ(QApplication::focusWidget(), dialog.codeEdit);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), dialog.okButton);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), dialog.stretchBox);
}

TEST_F(CodeDialogTest, PersonTypesTheCodeAndConfirmsOrCloses) {
  struct Case {
    const char* name;
    QString typed;
    bool confirm;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"typed and Enter", "7f3K", true, "7f3K"},
      {"Cyrillic text comes back whole", QString::fromUtf8("кОд9"), true, "кОд9"},
      {"empty edit confirmed", "", true, ""},
      {"closed with the window's close box", "55", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WhenDialogShown([&c](CodeDialog& dialog) {
      // Keys go where the focus is, which must be the edit.
      QWidget* focus = QApplication::focusWidget();
      ASSERT_EQ(focus, dialog.codeEdit);
      // Key events that carry the text, as a keyboard layout with these letters sends them.
      for (QChar ch : c.typed) {
        QTest::sendKeyEvent(QTest::Click, focus, Qt::Key_unknown, QString(ch), Qt::NoModifier);
      }
      if (c.confirm) {
        QTest::keyClick(focus, Qt::Key_Return);
      } else {
        dialog.close();
      }
    });
    DialogCodePrompt prompt(Settings());
    CodePicture picture;
    picture.image = Solid(30, 10, qRgb(0, 0, 0));
    EXPECT_EQ(prompt.AskCode(picture), c.expected);
  }
}

TEST_F(CodeDialogTest, StretchIsKeptOnlyWhenThePersonChangesIt) {
  {
    CodeDialog dialog(Settings());
    EXPECT_FALSE(dialog.stretchBox->isChecked());
    EXPECT_FALSE(dialog.picture->hasScaledContents());
    ShowAndActivate(dialog);
    QTest::mouseClick(dialog.stretchBox, Qt::LeftButton);
    EXPECT_TRUE(dialog.stretchBox->isChecked());
    EXPECT_TRUE(dialog.picture->hasScaledContents());
    EXPECT_EQ(SettingsText(), "[Settings]\nImage=1\n");
  }
  {
    // The next dialog opens stretched; setting it from the file wrote nothing, and neither does
    // a change the program makes.
    CodeDialog dialog(Settings());
    EXPECT_TRUE(dialog.stretchBox->isChecked());
    EXPECT_TRUE(dialog.picture->hasScaledContents());
    dialog.stretchBox->setChecked(false);
    EXPECT_FALSE(dialog.picture->hasScaledContents());
    EXPECT_EQ(SettingsText(), "[Settings]\nImage=1\n");
  }
  {
    // The keyboard is a person's change too.
    CodeDialog dialog(Settings());
    ShowAndActivate(dialog);
    dialog.stretchBox->setFocus();
    QTest::keyClick(dialog.stretchBox, Qt::Key_Space);
    EXPECT_FALSE(dialog.stretchBox->isChecked());
    EXPECT_EQ(SettingsText(), "[Settings]\nImage=0\n");
  }
}

TEST_F(CodeDialogTest, PictureIsCentredOrFillsTheArea) {
  const QRgb red = qRgb(255, 0, 0);
  CodeDialog dialog(Settings());
  dialog.SetPicture(Solid(40, 20, red));
  ShowAndActivate(dialog);

  QImage shown = dialog.picture->grab().toImage();
  ASSERT_EQ(shown.size(), QSize(218, 96));
  EXPECT_EQ(shown.pixel(109, 48), red);  // the middle
  EXPECT_NE(shown.pixel(2, 2), red);     // a corner stays empty
  EXPECT_NE(shown.pixel(109 - 22, 48), red);

  QTest::mouseClick(dialog.stretchBox, Qt::LeftButton);
  shown = dialog.picture->grab().toImage();
  EXPECT_EQ(shown.pixel(2, 2), red);
  EXPECT_EQ(shown.pixel(215, 93), red);

  // A picture that could not be decoded leaves the area empty.
  dialog.SetPicture(QImage());
  shown = dialog.picture->grab().toImage();
  EXPECT_NE(shown.pixel(109, 48), red);
}

TEST_F(CodeDialogTest, DesktopModeAsksThroughTheDialog) {
  // The prompt the desktop mode gives keeps its settings in the user's configuration folder.
  testing::ScopedEnvironment environment;
  environment.Set("XDG_CONFIG_HOME", home_.File("config"));

  QtMessagePump pump;
  std::unique_ptr<CodePrompt> prompt = MakeCodePrompt(UiMode::Desktop, pump);
  bool shown = false;
  WhenDialogShown([&shown](CodeDialog& dialog) {
    shown = true;
    QTest::keyClicks(dialog.codeEdit, "x9Q");
    QTest::keyClick(dialog.codeEdit, Qt::Key_Return);
  });
  CodePicture picture;
  picture.image = Solid(30, 10, qRgb(0, 0, 0));
  std::optional<std::string> code = prompt->AskCode(picture);

  EXPECT_TRUE(shown);
  EXPECT_EQ(code, std::optional<std::string>("x9Q"));
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  // Listing the tests (as the build does to register them) needs no X server.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--gtest_list_tests") {
      ::testing::InitGoogleTest(&argc, argv);
      return RUN_ALL_TESTS();
    }
  }
  quorvel::testing::Xvfb server;
  if (server.display().empty()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("WAYLAND_DISPLAY");
  int result;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  server.Stop();
  return result;
}
