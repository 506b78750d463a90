#pragma once

#include <functional>
#include <memory>
#include <string>

#include "record/record_command_line.h"
#include "record/recorder_browser.h"

namespace quorvel::record {

// The whole recording: the window, the person's send, the choice of the verdict text, the
// files and their check. Returns the exit status: 0 when the scenario was written, 1 when
// nothing was (the reason is printed).
// The browser it records in comes from `start` (the visible Chromium; a fake in tests).
using BrowserStarter = std::function<ErrorOr<std::unique_ptr<RecorderBrowser>>()>;
int RunRecording(const RecordOptions& options, const std::string& checkProgram,
                 const BrowserStarter& start = StartRecorderBrowser);

}  // namespace quorvel::record
