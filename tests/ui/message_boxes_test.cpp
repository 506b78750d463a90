#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/message_pump.h"
#include "support/text_codec.h"
#include "support/ui_mode.h"
#include "tests/testing/xvfb.h"
#include "ui/console_message_boxes.h"
#include "ui/qt_message_boxes.h"
#include "ui/user_interface.h"

namespace quorvel {
namespace {

using quorvel::testing::Xvfb;

TEST(ChooseUiModeTest, ForcedModeWinsOtherwiseADisplayMeansDesktop) {
  const struct {
    const char* forced;
    const char* display;
    const char* wayland;
    UiMode mode;
  } cases[] = {
      {nullptr, nullptr, nullptr, UiMode::Console},     {nullptr, ":0", nullptr, UiMode::Desktop},
      {nullptr, nullptr, "wayland-0", UiMode::Desktop}, {nullptr, "", "", UiMode::Console},
      {"console", ":0", "wayland-0", UiMode::Console},  {"gui", nullptr, nullptr, UiMode::Desktop},
      {"other", ":0", nullptr, UiMode::Desktop},        {"", nullptr, nullptr, UiMode::Console},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseUiMode(c.forced, c.display, c.wayland), c.mode)
        << (c.forced ? c.forced : "-") << " " << (c.display ? c.display : "-");
  }
}

TEST(ConsoleMessageBoxesTest, EachBoxIsItsTextInUtf8AndANewline) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  ConsoleMessageBoxes boxes(stream);
  boxes.SetTitle("QUORVEL+ v1.0.0.1");
  boxes.Show("Ошибка отправки сообщения!\r\nтекст", MessageIcon::Error);
  boxes.Show("", MessageIcon::None);
  std::rewind(stream);
  std::string written;
  char buffer[256];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) written.append(buffer, got);
  std::fclose(stream);
  EXPECT_EQ(written, "Ошибка отправки сообщения!\r\nтекст\n\n");
  EXPECT_EQ(boxes.Title(), "QUORVEL+ v1.0.0.1");
}

TEST(MakeMessageBoxesTest, ConsoleModeWritesEachBoxToStandardError) {
  // Standard error goes to a file for the length of the test, as a terminal would show it.
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  std::fflush(stderr);
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(fileno(capture), STDERR_FILENO), 0);
  {
    auto boxes = MakeMessageBoxes(UiMode::Console);
    boxes->SetTitle("QUORVEL+ v1.0.0.1");
    boxes->Show("Сообщение успешно отправлено!", MessageIcon::Information);
  }
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::rewind(capture);
  std::string written;
  char buffer[256];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, capture)) > 0) written.append(buffer, got);
  std::fclose(capture);
  EXPECT_EQ(written, "Сообщение успешно отправлено!\n");
}

TEST(QtMessageBoxesTest, ShowsAModalBoxWithTheTitleAsCaption) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int argc = 1;
  char name[] = "message_boxes_test";
  char* argv[] = {name, nullptr};
  {
    QApplication application(argc, argv);
    // The boxes the desktop mode gives, as the program makes them.
    std::unique_ptr<MessageBoxes> boxes = MakeMessageBoxes(UiMode::Desktop);
    boxes->SetTitle("QUORVEL+ v1.0.0.1");
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Closes the box once it is open, the way a person would press OK.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->accept();
      }
    });
    closer.start(20);
    boxes->Show("Сообщение успешно отправлено!", MessageIcon::Information);
    EXPECT_EQ(caption, QString("QUORVEL+ v1.0.0.1"));
    EXPECT_EQ(text, QString::fromUtf8("Сообщение успешно отправлено!"));
    EXPECT_EQ(icon, QMessageBox::Information);
    boxes->Show("x", MessageIcon::Error);
    EXPECT_EQ(icon, QMessageBox::Critical);

    // The run's quit request (its time limit) closes a box nobody answers, and a box shown
    // after it waits for nobody either.
    closer.stop();
    QtMessagePump pump;
    QTimer::singleShot(50, [&] {
      if (QApplication::activeModalWidget() != nullptr) pump.RequestQuit();
    });
    boxes->Show("unanswered", MessageIcon::Error);
    EXPECT_TRUE(pump.QuitRequested());
    boxes->Show("after the quit request", MessageIcon::Error);
  }
  unsetenv("DISPLAY");
}

}  // namespace
}  // namespace quorvel

// Its own main: the desktop box test makes a QApplication, and a process has only one
// application object.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
