#pragma once

#include <string>

#include "record/record_command_line.h"

namespace quorvel::record {

// The whole recording: the window, the person's send, the choice of the verdict text, the
// files and their check. Returns the exit status: 0 when the scenario was written, 1 when
// nothing was (the reason is printed).
int RunRecording(const RecordOptions& options, const std::string& checkProgram);

}  // namespace quorvel::record
