/*
 * Picks console or desktop interaction from environment values, with QUORVEL_UI overriding the
 * display check.
 */
#include "support/ui_mode.h"

#include <cstdlib>
#include <cstring>

namespace quorvel {
namespace {

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

UiMode ChooseUiMode(const char* quorvelUi, const char* display, const char* waylandDisplay) {
  // Any other QUORVEL_UI value, such as "GUI" (the comparison is case-sensitive), falls through to
  // the display check; QUORVEL_UI=GUI with DISPLAY empty gives Console.
  if (quorvelUi != nullptr) {
    if (std::strcmp(quorvelUi, "gui") == 0) return UiMode::Desktop;
    if (std::strcmp(quorvelUi, "console") == 0) return UiMode::Console;
  }
  return IsSet(display) || IsSet(waylandDisplay) ? UiMode::Desktop : UiMode::Console;
}

bool DisplayAvailable() {
  return IsSet(std::getenv("DISPLAY")) || IsSet(std::getenv("WAYLAND_DISPLAY"));
}

UiMode UiModeFromEnvironment() {
  return ChooseUiMode(std::getenv("QUORVEL_UI"), std::getenv("DISPLAY"),
                      std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace quorvel
