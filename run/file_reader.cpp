#include "run/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel {

FileContents ReadWholeFile(const std::string& path, size_t maxBytes) {
  FileContents file;
  auto unreadable = [&](int error) {
    file.status = FileStatus::Unreadable;
    file.reason = std::strerror(error);
    file.bytes.clear();
    return file;
  };
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return file;
    return unreadable(errno);
  }
  // Every kind of file is read to its end, a pipe or FIFO until its writer closes it; only a
  // folder holds nothing to read.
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
    if (file.bytes.size() > maxBytes) {
      close(fd);
      return unreadable(EFBIG);
    }
  }
  close(fd);
  file.status = FileStatus::Read;
  return file;
}

}  // namespace quorvel
