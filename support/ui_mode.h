#pragma once

#include <memory>

#include "support/message_boxes.h"

namespace quorvel {

// How the program talks to the person: desktop dialogs, or lines on standard error.
enum class UiMode { Console, Desktop };

// QUORVEL_UI=gui or QUORVEL_UI=console decides; otherwise a desktop is assumed when DISPLAY or
// WAYLAND_DISPLAY is set and not empty. Arguments are the values of those variables (null when
// unset), so the choice can be tested without touching the environment.
UiMode ChooseUiMode(const char* quorvelUi, const char* display, const char* waylandDisplay);

// The choice for this process's environment.
UiMode UiModeFromEnvironment();

// True when this process's DISPLAY or WAYLAND_DISPLAY is set and not empty, whatever
// QUORVEL_UI says: a window of the browser can be shown only then.
bool DisplayAvailable();

// The desktop mode only when a desktop can really be opened: a DISPLAY left over from a closed
// session, or a display without a usable Qt platform plugin, would otherwise end the process
// inside Qt's start-up. A trial start-up in a child process decides; without a desktop the
// console mode is used (with a note on standard error when the desktop was asked for by name).
UiMode UsableUiMode(UiMode chosen, const char* quorvelUi);

// The message boxes of a mode. Desktop boxes need the QApplication to exist before Show.
std::unique_ptr<MessageBoxes> MakeMessageBoxes(UiMode mode);

}  // namespace quorvel
