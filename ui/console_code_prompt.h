#pragma once

#include <functional>
#include <optional>
#include <string>

#include "root/code_prompt.h"
#include "support/message_pump.h"

class QImage;

namespace quorvel {

// Where the console prompt talks to the person.
struct Terminal {
  int input = -1;  // -1: there is no terminal to ask
  int output = -1;
  bool owned = false;  // the prompt closes both when it is done
};

// The controlling terminal (/dev/tty), or standard input with standard error when standard
// input is a terminal; no terminal otherwise.
Terminal OpenControllingTerminal();

// The picture as lines of Unicode upper half blocks in 24-bit colour, two pixel rows per line,
// scaled down (never up) to fit the columns and lines given. UTF-8 with terminal escapes.
std::string RenderPictureForTerminal(const QImage& picture, int maxColumns, int maxLines);

// Asks for the code on the terminal: shows the picture there when the output is a terminal,
// names the picture file, and reads one line. Messages are processed between short waits for
// input, so the run time limit still ends the run while the person is typing. With no terminal
// the answer is nullopt at once; end of input (Ctrl-D) is nullopt too.
class ConsoleCodePrompt : public CodePrompt {
 public:
  explicit ConsoleCodePrompt(MessagePump& pump,
                             std::function<Terminal()> openTerminal = OpenControllingTerminal);
  std::optional<std::string> AskCode(const CodePicture& picture) override;

  // The longest single wait for input before messages are processed again.
  int pollMilliseconds = 50;

 private:
  std::optional<std::string> ReadLine(int input);

  MessagePump& pump_;
  std::function<Terminal()> openTerminal_;
};

}  // namespace quorvel
