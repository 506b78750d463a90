#pragma once

#include <memory>

#include "root/code_prompt.h"
#include "support/message_boxes.h"
#include "support/message_pump.h"
#include "support/ui_mode.h"

namespace quorvel {

// The desktop mode only when a desktop can really be opened: a DISPLAY left over from a closed
// session, or a display without a usable Qt platform plugin, would otherwise end the process
// inside Qt's start-up. A trial start-up in a child process decides; without a desktop the
// console mode is used (with a note on standard error when the desktop was asked for by name).
UiMode UsableUiMode(UiMode chosen, const char* quorvelUi);

// The message boxes of a mode. Desktop boxes need the QApplication to exist before Show.
std::unique_ptr<MessageBoxes> MakeMessageBoxes(UiMode mode);

// The code prompt of a mode: the dialog on a desktop, the terminal otherwise. The dialog needs
// a QApplication; without one the terminal is used.
std::unique_ptr<CodePrompt> MakeCodePrompt(UiMode mode, MessagePump& pump);

}  // namespace quorvel
