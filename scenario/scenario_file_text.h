#pragma once

#include <cstddef>
#include <string>

namespace quorvel {

// Scenario files are a few kilobytes; anything past this is refused before the engine would
// spend seconds and hundreds of megabytes compiling it.
inline constexpr size_t kMaxScenarioFileBytes = 8 * 1024 * 1024;

// Reads a scenario file (path in Windows-1251) as Windows-1251 text. A file in UTF-8 is
// converted (a leading byte-order mark is dropped); any other file is taken as Windows-1251.
// Raises Error when the file cannot be read or is larger than kMaxScenarioFileBytes.
std::string ReadScenarioFileText(const std::string& path);

}  // namespace quorvel
