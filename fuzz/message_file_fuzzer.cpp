// Feeds arbitrary message files through the reading of the message and the cutting into SMS
// pieces. The message must be lines ended by CR LF and hold the file's text; the pieces, their
// number prefixes taken off, must give the message back but for the blanks at the cuts; the
// cutting must end.

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "run/message.h"
#include "run/message_pieces.h"
#include "support/base/text_utils.h"
#include "support/text_codec.h"

using quorvel::fuzzing::Check;
using quorvel::fuzzing::WithoutBlanks;
using quorvel::fuzzing::WithoutLineEnds;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  fuzzing::InputReader input(data, size);
  int8_t lengthByte = static_cast<int8_t>(input.Byte());
  std::string bytes = input.Rest();

  // The file is read back as written.
  const std::string path = fuzzing::ScratchFile("message");
  FILE* file = std::fopen(path.c_str(), "wb");
  Check(file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  std::fclose(file);
  MessageFile read = ReadMessageFile(path);
  Check(read.status == MessageFileStatus::Read && read.bytes == bytes);

  std::string message = MessageFromFileBytes(read.bytes);
  std::string upToZero = bytes.substr(0, bytes.find('\0'));
  Check(WithoutLineEnds(message) == WithoutLineEnds(UserTextToUtf8(upToZero)));
  Check(message.empty() ||
        (message.size() >= 2 && message.compare(message.size() - 2, 2, "\r\n") == 0));
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r') Check(i + 1 < message.size() && message[i + 1] == '\n');
    if (message[i] == '\n') Check(i > 0 && message[i - 1] == '\r');
  }

  // Lengths from -16 to 111: small ones leave no room for the number prefix.
  const int maximumLength = lengthByte < 0 ? lengthByte / 8 : lengthByte - 16;
  std::string remaining = message;
  std::string sent;
  bool progressed = true;
  int pieceNumber = 0;
  for (; progressed && !Trim(remaining).empty(); ++pieceNumber) {
    PieceCut cut = CutNextPiece(remaining, pieceNumber, maximumLength);
    Check(Utf16Length(cut.piece) <= static_cast<size_t>(std::max(maximumLength, 0)));
    Check(cut.remaining == Trim(cut.remaining));
    progressed = cut.remaining.size() < Trim(remaining).size();
    remaining = cut.remaining;
    std::string piece = ReplaceAll(cut.piece, "\\n", "\r\n");
    if (pieceNumber > 0) {
      std::string prefix = std::to_string(pieceNumber) + ">";
      Check(piece.compare(0, prefix.size(), prefix) == 0 || !progressed);
      if (progressed) piece.erase(0, prefix.size());
    }
    if (progressed) sent += piece;
    Check(pieceNumber <= static_cast<int>(message.size()) + 1);
  }
  if (maximumLength >= 8) {
    Check(Trim(remaining).empty());
    Check(WithoutBlanks(sent) == WithoutBlanks(ReplaceAll(message, "\\n", "\r\n")));
  }
  return 0;
}
