#pragma once

namespace quorvel {

// Ends the process with the run's exit status (8 bits kept: -1 arrives as 255). Every browser
// process of the run and a pending code picture are removed first; the ordinary shutdown of the
// libraries is not waited for.
[[noreturn]] void EndProcess(int status);

// SIGINT, SIGTERM and SIGHUP end the run the same way, with status 128 + the signal's number.
// Should two of them arrive at once on different threads, the first ends the process and the
// second waits for it.
void EndProcessOnSignals();

// One more step the end of the process takes after the browsers and code pictures are gone:
// quorvel erases its progress line on the terminal, which quorvel-check never shows. The step
// runs in the signal handler too, so it must use only async-signal-safe calls. Set it before
// EndProcessOnSignals.
void AlsoReleaseAtEnd(void (*release)());

// One more step a terminating signal takes before the browsers are removed, handed the signal's
// number: quorvel leaves its result record. The ordinary end never takes it. It runs in the
// signal handler, so it must use only async-signal-safe calls. Set it before
// EndProcessOnSignals.
void AlsoOnTerminatingSignal(void (*step)(int signal));

}  // namespace quorvel
