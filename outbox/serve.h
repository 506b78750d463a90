#pragma once

#include "outbox/dispatcher.h"

namespace quorvel::outbox {

// Passes over the outbox until SIGTERM, SIGINT or SIGHUP: after each pass it sleeps until a
// file arrives in the drop folder or the queue (inotify) or the next retry is due (the poll's
// time limit), and nothing else wakes it. A signal that comes during an attempt ends the
// loop once the attempt is recorded. Returns the exit status.
int Serve(const Spool& spool, Dispatcher& dispatcher, const Clock& clock);

}  // namespace quorvel::outbox
