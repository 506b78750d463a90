// The terminal prompt on a real pseudo terminal: what the person sees, what is read back, and
// that the prompt never waits where nobody can answer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <cstdlib>
#include <optional>

#include "tests/fakes/fake_message_pump.h"
#include "ui/console_code_prompt.h"
#include "ui/user_interface.h"

namespace quorvel {
namespace {

using testing::FakeMessagePump;

// Counts the half-block cells in one rendered line.
int Cells(const std::string& line) {
  int cells = 0;
  for (size_t at = line.find("\xE2\x96\x80"); at != std::string::npos;
       at = line.find("\xE2\x96\x80", at + 3)) {
    ++cells;
  }
  return cells;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(RenderPictureTest, TwoPixelRowsPerLineInTrueColour) {
  QImage image(2, 3, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgb(255, 0, 0));
  image.setPixel(1, 0, qRgb(255, 0, 0));
  image.setPixel(0, 1, qRgb(0, 0, 255));
  image.setPixel(1, 1, qRgb(0, 0, 255));
  image.setPixel(0, 2, qRgba(0, 0, 0, 0));  // transparent: lies on white
  image.setPixel(1, 2, qRgb(0, 128, 0));

  std::vector<std::string> lines = Lines(RenderPictureForTerminal(image, 80, 24));
  ASSERT_EQ(lines.size(), 2u);
  // Red over blue, once per colour change, then the colours are reset at the end of the line.
  EXPECT_EQ(lines[0], "\x1b[38;2;255;0;0m\x1b[48;2;0;0;255m\xE2\x96\x80\xE2\x96\x80\x1b[0m");
  // An odd last row has white below it.
  EXPECT_EQ(lines[1],
            "\x1b[38;2;255;255;255m\x1b[48;2;255;255;255m\xE2\x96\x80"
            "\x1b[38;2;0;128;0m\xE2\x96\x80\x1b[0m");
}

TEST(RenderPictureTest, LargePicturesAreScaledDownSmallOnesKept) {
  struct Case {
    QSize picture;
    int columns = 0, lines = 0;
    int expectedCells = 0, expectedLines = 0;
  };
  const Case cases[] = {
      {{400, 100}, 40, 24, 40, 5},  // width bounds
      {{100, 400}, 80, 10, 5, 10},  // height bounds: 20 pixel rows
      {{60, 20}, 80, 24, 60, 10},   // fits: never enlarged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture.width());
    QImage image(c.picture, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    std::vector<std::string> lines = Lines(RenderPictureForTerminal(image, c.columns, c.lines));
    ASSERT_EQ(static_cast<int>(lines.size()), c.expectedLines);
    EXPECT_EQ(Cells(lines[0]), c.expectedCells);
  }
  EXPECT_EQ(RenderPictureForTerminal(QImage(), 80, 24), "");
}

// A pseudo terminal: the prompt gets the terminal side, the test plays the person on the other.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    struct winsize size {};
    size.ws_col = 50;
    size.ws_row = 30;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) std::abort();
  }
  ~PseudoTerminal() {
    close(master_);
    if (slave_ >= 0) close(slave_);
  }
  Terminal ForPrompt() const { return Terminal{slave_, slave_, false}; }
  void Type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::abort();
  }
  // Everything the prompt wrote (and the terminal echoed) so far.
  std::string Screen() {
    std::string text;
    struct pollfd watch {
      master_, POLLIN, 0
    };
    while (poll(&watch, 1, 50) > 0) {
      char buffer[4096];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST(ConsoleCodePromptTest, ShowsThePictureAndReadsTheLine) {
  PseudoTerminal terminal;
  FakeMessagePump pump;
  ConsoleCodePrompt prompt(pump, [&] { return terminal.ForPrompt(); });
  prompt.pollMilliseconds = 5;

  CodePicture picture;
  picture.filePath = "/tmp/private/code-1.jpg";
  picture.image = QImage(200, 10, QImage::Format_RGB32);
  picture.image.fill(qRgb(1, 2, 3));
  // The person types only after a few rounds of waiting, in which messages go on.
  pump.onProcess = [&] {
    if (pump.processCalls == 3) terminal.Type(QString::fromUtf8("к9 x\n").toUtf8().toStdString());
  };
  EXPECT_EQ(prompt.AskCode(picture), std::optional<std::string>("к9 x"));
  EXPECT_GE(pump.processCalls, 3);

  std::string screen = terminal.Screen();
  EXPECT_NE(screen.find("\x1b[38;2;1;2;3m"), std::string::npos);
  // Scaled to the terminal's 50 columns, less one so that the line never wraps.
  std::vector<std::string> lines = Lines(screen);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Cells(lines[0]), 49);
  EXPECT_NE(screen.find("Picture: /tmp/private/code-1.jpg"), std::string::npos);
  EXPECT_NE(screen.find("Input Code: "), std::string::npos);
}

TEST(ConsoleCodePromptTest, EndsWithoutACode) {
  struct Case {
    const char* name;
    bool terminal;
    std::string typed;
    bool quit;
    bool expectsPrompt;
  };
  const Case cases[] = {
      {"no terminal: nothing waits", false, "", false, false},
      {"end of input", true, "\x04", false, true},
      {"the application quits meanwhile", true, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal terminal;
    FakeMessagePump pump;
    ConsoleCodePrompt prompt(pump, [&] { return c.terminal ? terminal.ForPrompt() : Terminal{}; });
    prompt.pollMilliseconds = 5;
    pump.onProcess = [&] {
      if (pump.processCalls == 2 && c.quit) pump.RequestQuit();
    };
    if (!c.typed.empty()) terminal.Type(c.typed);
    EXPECT_EQ(prompt.AskCode(CodePicture{}), std::nullopt);
    if (!c.expectsPrompt) {
      EXPECT_EQ(pump.processCalls, 0);
    }
    std::string screen = terminal.Screen();
    EXPECT_EQ(screen.find("Input Code: ") != std::string::npos, c.expectsPrompt);
    // An undecodable picture is said so, instead of drawn.
    if (c.expectsPrompt) {
      EXPECT_NE(screen.find("could not be decoded"), std::string::npos);
    }
  }
}

TEST(MakeCodePromptTest, TerminalWithoutAWidgetApplication) {
  FakeMessagePump pump;
  EXPECT_NE(dynamic_cast<ConsoleCodePrompt*>(MakeCodePrompt(UiMode::Console, pump).get()), nullptr);
  // This test runs a core application only: even a desktop gets the terminal prompt.
  EXPECT_NE(dynamic_cast<ConsoleCodePrompt*>(MakeCodePrompt(UiMode::Desktop, pump).get()), nullptr);
}

}  // namespace
}  // namespace quorvel
