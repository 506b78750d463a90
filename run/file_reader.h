#pragma once

#include <cstddef>
#include <string>

namespace quorvel {

enum class FileStatus { Read, Missing, Unreadable };

// A file read whole: the message file quorvel sends, the saved pages quorvel-check judges.
struct FileContents {
  FileStatus status = FileStatus::Missing;
  std::string bytes;   // the file's bytes when read
  std::string reason;  // why it could not be read, when unreadable
};

// Reads the file a path names to its end, up to maxBytes: a larger file counts as unreadable
// (EFBIG). A path that names nothing, or a folder, counts as missing. A pipe or FIFO is read
// until its writer closes it.
FileContents ReadWholeFile(const std::string& path, size_t maxBytes);

}  // namespace quorvel
