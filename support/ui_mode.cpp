#include "support/ui_mode.h"

#include <cstdlib>
#include <cstring>

#include "support/console_message_boxes.h"
#include "support/qt_message_boxes.h"

namespace quorvel {
namespace {

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

UiMode ChooseUiMode(const char* quorvelUi, const char* display, const char* waylandDisplay) {
  if (quorvelUi != nullptr) {
    if (std::strcmp(quorvelUi, "gui") == 0) return UiMode::Desktop;
    if (std::strcmp(quorvelUi, "console") == 0) return UiMode::Console;
  }
  return IsSet(display) || IsSet(waylandDisplay) ? UiMode::Desktop : UiMode::Console;
}

UiMode UiModeFromEnvironment() {
  return ChooseUiMode(std::getenv("QUORVEL_UI"), std::getenv("DISPLAY"),
                      std::getenv("WAYLAND_DISPLAY"));
}

std::unique_ptr<MessageBoxes> MakeMessageBoxes(UiMode mode) {
  if (mode == UiMode::Desktop) return std::make_unique<QtMessageBoxes>();
  return std::make_unique<ConsoleMessageBoxes>();
}

}  // namespace quorvel
