#pragma once

#include <QImage>
#include <optional>
#include <string>

namespace quorvel {

// The picture a scenario wants read: the downloaded file and what the decoders made of it.
struct CodePicture {
  std::string filePath;  // the private temporary file; it exists while the prompt runs
  QImage image;          // null when no decoder could read the file
  std::string format;    // the decoder that read it ("gif", "jpeg", "png"), empty when none
};

// Asks a person for the code shown on a picture: the code dialog on a desktop, the terminal
// otherwise. A prompt runs on the user-interface thread and keeps processing messages while it
// waits, so that the run time limit can still end the run.
class CodePrompt {
 public:
  virtual ~CodePrompt() = default;

  // The text the person confirmed (possibly empty), or nullopt when the prompt was closed
  // without confirming or nobody can be asked. The result is UTF-8.
  virtual std::optional<std::string> AskCode(const CodePicture& picture) = 0;
};

}  // namespace quorvel
