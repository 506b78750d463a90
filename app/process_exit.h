#pragma once

namespace quorvel {

// Ends the process with the run's exit status (8 bits kept: -1 arrives as 255). Everything the
// run owns has been freed before; the ordinary shutdown of the libraries is not waited for.
[[noreturn]] void EndProcess(int status);

}  // namespace quorvel
