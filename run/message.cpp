/*
 * Turns command-line words and message-file bytes into the text a run sends, and reads message
 * files. JoinMessageWords and MessageFileName read the same parameters two ways,
 * MessageFromFileBytes ends every line with CR LF, and ReadMessageFile leaves the size limit and
 * file kinds to ReadWholeFile.
 */
#include "run/message.h"

#include <sys/stat.h>

#include "support/text_codec.h"

namespace quorvel {

std::string JoinMessageWords(const std::vector<std::string>& parameters, size_t from) {
  std::string message;
  for (size_t i = from; i < parameters.size(); ++i) {
    message += parameters[i];
    // Every word gets a blank, the last too: "a", "b" give "a b ".
    message += ' ';
  }
  return message;
}

std::string MessageFileName(const std::vector<std::string>& parameters, size_t from) {
  std::string name;
  for (size_t i = from; i < parameters.size(); ++i) {
    if (i > from) name += ' ';
    name += parameters[i];
  }
  return name;
}

std::string MessageFromFileBytes(std::string_view bytes) {
  size_t zero = bytes.find('\0');
  // Only the bytes before the first zero count: "ab\0cd" gives "ab\r\n".
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  std::string text = UserTextToUtf8(bytes);
  std::string message;
  // Only a capacity hint, with room for some lone breaks growing into CR LF pairs.
  message.reserve(text.size() + text.size() / 8 + 2);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    message.append(text, pos, end - pos);
    message += "\r\n";
    if (end == text.size()) break;
    // CR LF is skipped as one break and a lone CR or LF as one: "a\r\nb\n" gives "a\r\nb\r\n", and
    // the loop ends when pos reaches the size, so no empty last line is added; empty text gives an
    // empty message.
    pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return message;
}

bool MessageFileExists(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to a pipe or a regular file counts, while a missing path or a
  // folder does not.
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

MessageFile ReadMessageFile(const std::string& path) {
  // Calling scripts pipe messages in (/dev/stdin, a process substitution): every kind of file
  // is read to its end.
  return ReadWholeFile(path, kMaxMessageFileBytes);
}

}  // namespace quorvel
