/*
 * Tests how the program picks between console and desktop message boxes, and what console boxes
 * write. ChooseUiMode weighs a forced mode against the two display variables. MakeMessageBoxes
 * turns the chosen mode into a box implementation, and ConsoleMessageBoxes writes each shown text
 * to the stream it was given.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/console_message_boxes.h"
#include "support/text_codec.h"
#include "support/ui_mode.h"

namespace quorvel {
namespace {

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
  // "console" wins over set displays and "gui" gives desktop with none. An empty display counts as
  // absent, and an unknown forced value such as "other" leaves the choice to the display.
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
  // The text goes in as Cp1251 and is expected back as UTF-8 with its own CR LF kept and one
  // newline added. The empty box on the next line still writes a lone newline.
  boxes.Show(Cp1251("Ошибка отправки сообщения!\r\nтекст"), MessageIcon::Error);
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

TEST(MakeMessageBoxesTest, ConsoleModeGivesConsoleBoxes) {
  auto boxes = MakeMessageBoxes(UiMode::Console);
  EXPECT_NE(dynamic_cast<ConsoleMessageBoxes*>(boxes.get()), nullptr);
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
