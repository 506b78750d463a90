#include "run/message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/text_codec.h"

namespace quorvel {

std::string JoinMessageWords(const std::vector<std::string>& parameters, size_t from) {
  std::string message;
  for (size_t i = from; i < parameters.size(); ++i) {
    message += parameters[i];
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
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  std::string text = UserTextToUtf8(bytes);
  std::string message;
  message.reserve(text.size() + text.size() / 8 + 2);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    message.append(text, pos, end - pos);
    message += "\r\n";
    if (end == text.size()) break;
    pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return message;
}

bool MessageFileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

MessageFile ReadMessageFile(const std::string& path) {
  MessageFile file;
  auto unreadable = [&](int error) {
    file.status = MessageFileStatus::Unreadable;
    file.reason = std::strerror(error);
    file.bytes.clear();
    return file;
  };
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return file;
    return unreadable(errno);
  }
  // Calling scripts pipe messages in (/dev/stdin, a process substitution), so every kind of
  // file is read to its end; only a folder holds no message.
  if (S_ISDIR(info.st_mode)) return file;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable(errno);
  char buffer[16384];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      return unreadable(error);
    }
    if (got == 0) break;
    file.bytes.append(buffer, static_cast<size_t>(got));
    if (file.bytes.size() > kMaxMessageFileBytes) {
      close(fd);
      return unreadable(EFBIG);
    }
  }
  close(fd);
  file.status = MessageFileStatus::Read;
  return file;
}

}  // namespace quorvel
