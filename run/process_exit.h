#pragma once

namespace quorvel {

// Ends the process with the run's exit status (8 bits kept: -1 arrives as 255). Every browser
// process of the run and a pending code picture are removed first; the ordinary shutdown of the
// libraries is not waited for.
[[noreturn]] void EndProcess(int status);

// SIGINT, SIGTERM and SIGHUP end the run the same way, with status 128 + the signal's number.
void EndProcessOnSignals();

// One more step the end of the process takes after the browsers and code pictures are gone:
// quorvel erases its progress line on the terminal, which quorvel-check never shows. The step
// runs in the signal handler too, so it must use only async-signal-safe calls. Set it before
// EndProcessOnSignals.
void AlsoReleaseAtEnd(void (*release)());

}  // namespace quorvel
