#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/file_reader.h"

namespace quorvel {

// The message words from parameter `from` on, each followed by one blank.
std::string JoinMessageWords(const std::vector<std::string>& parameters, size_t from);

// The message file name from parameter `from` on: the words joined by single blanks.
std::string MessageFileName(const std::vector<std::string>& parameters, size_t from);

// The message of a message file's bytes: a zero byte ends the text; UTF-8 text is taken as it is
// and anything else read as Windows-1251; the text is split into lines at CR LF, a lone LF or a
// lone CR, and each line, the last one included, is followed by CR LF. A line break at the very end
// makes no empty last line.
std::string MessageFromFileBytes(std::string_view bytes);

// A message file is read as any file is; the names say what the reader is for.
using MessageFileStatus = FileStatus;
using MessageFile = FileContents;

// Larger message files are refused: no message of that size can be sent as SMS pieces in
// one run, and reading it whole would only cost memory.
inline constexpr size_t kMaxMessageFileBytes = size_t{1024} * 1024;

// Whether a path names something a message can be read from: any file that is
// not a folder (a regular file, a pipe, a FIFO, a terminal, a character device).
bool MessageFileExists(const std::string& path);

// Reads a message file named by a path to its end, up to kMaxMessageFileBytes. A
// path that names nothing, or a folder, counts as missing. A pipe or FIFO is read until its
// writer closes it.
MessageFile ReadMessageFile(const std::string& path);

}  // namespace quorvel
