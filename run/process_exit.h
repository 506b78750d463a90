#pragma once

namespace quorvel {

// Ends the process with the run's exit status (8 bits kept: -1 arrives as 255). Every browser
// process of the run and a pending code picture are removed first; the ordinary shutdown of the
// libraries is not waited for.
[[noreturn]] void EndProcess(int status);

// SIGINT, SIGTERM and SIGHUP end the run the same way, with status 128 + the signal's number.
void EndProcessOnSignals();

}  // namespace quorvel
