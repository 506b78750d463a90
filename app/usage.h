#pragma once

#include <string>

namespace quorvel {

// The usage text shown when the command line names nothing to do (lines
// separated by CR LF, no line break after the last).
std::string UsageText();

// "QUORVEL+ v" and the program's four-number version: the caption of every message box.
std::string ApplicationTitle();

// What --help prints: the usage text with a line feed after each line.
std::string UsageTextForTerminal();

// What --version prints: "quorvel", a blank, the program's four-number version and a line feed.
std::string VersionLine();

}  // namespace quorvel
