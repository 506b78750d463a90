#pragma once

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

}  // namespace quorvel
