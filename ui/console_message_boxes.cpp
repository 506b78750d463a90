#include "ui/console_message_boxes.h"

#include "support/text_codec.h"

namespace quorvel {

void ConsoleMessageBoxes::Show(const std::string& text, MessageIcon /*icon*/) {
  std::string line = text;
  line += '\n';
  // One write per box, flushed at once, so that boxes and the lines of other processes sharing
  // the terminal do not mix inside a box.
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

}  // namespace quorvel
