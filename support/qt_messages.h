#pragma once

#include <functional>
#include <string>

namespace quorvel {

// Qt's own messages (warnings of its platform layer, such as a missing runtime folder when a
// desktop box is shown as root) are the program's machinery, not something to tell the person
// at the terminal. Once installed, the handler keeps them all off standard error; they wait in
// a short queue until the run connects a sink, which then receives them as log entries.
void InstallQtMessageHandler();

// Where Qt's messages go from now on; the queued ones are handed over at once. Texts are
// UTF-8. The sink is called on the thread that set it; messages of other threads wait
// for its next message. An empty function disconnects the sink (later messages queue again).
void SetQtMessageSink(std::function<void(const std::string& entry)> sink);

// The entry for one Qt message: its kind and its text, on one line.
std::string QtMessageEntry(const char* kind, const std::string& text);

}  // namespace quorvel
