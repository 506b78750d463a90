#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// Scenario files are a few kilobytes; anything past this is refused before the engine would
// spend seconds and hundreds of megabytes compiling it.
inline constexpr size_t kMaxScenarioFileBytes = size_t{8} * 1024 * 1024;

// How the bytes of a scenario file were read.
enum class ScenarioEncoding {
  kAscii,        // nothing but ASCII: the same text in every encoding the program reads
  kUtf8,         // valid UTF-8 with a non-ASCII character
  kUtf8WithBom,  // a UTF-8 byte-order mark first (dropped), the rest read as UTF-8
  kWindows1251,  // anything else
};

// A short English name for the encoding: "ASCII", "UTF-8", "UTF-8 with BOM", "Windows-1251".
const char* ScenarioEncodingName(ScenarioEncoding encoding);

struct ScenarioFileText {
  std::string text;  // UTF-8
  ScenarioEncoding encoding = ScenarioEncoding::kAscii;
};

// The text of a scenario file's bytes: UTF-8 (with or without a byte-order mark, which is
// dropped) is taken as it is; any other text is read as Windows-1251.
ScenarioFileText DecodeScenarioFileBytes(std::string_view bytes);

// Reads a scenario file and decodes it as DecodeScenarioFileBytes does.
// Raises Error when the file cannot be read or is larger than kMaxScenarioFileBytes.
ScenarioFileText ReadScenarioFile(const std::string& path);

// The text of ReadScenarioFile alone.
std::string ReadScenarioFileText(const std::string& path);

}  // namespace quorvel
