#pragma once

#include <string>

#include "app/run_record.h"

namespace quorvel {

// The result record a run leaves when SIGINT, SIGTERM or SIGHUP ends it. A signal handler may
// not build JSON or allocate, so the run keeps the record as it would read if a signal ended
// the run now, rendered in the run's own context whenever the record changes (before a piece's
// request may leave and after each piece is decided); the handler only writes that text out
// beside QUORVEL_RESULT_FILE and renames it into place.
//
// Reads QUORVEL_RESULT_FILE and hands the writing to the process's end on a terminating
// signal. Without the variable nothing is armed and publishing does nothing. Call once, before
// EndProcessOnSignals. Until the first PublishSignalRecord a signal leaves no record.
void ArmSignalRecord();

// What the record says of a signal that ends the run now. `inFlight` is the piece whose request
// may have left and whose answer is not judged yet (none between sends): it is recorded as
// unknown and decides the run's outcome, and `unsent` still holds it, so that a caller who
// resends `unsent` from `nextPieceNumber` sends it again, since nobody can tell whether it
// arrived. Without one the run's outcome is the one already decided, else that of the last
// piece tried (passing when text is left after a sent piece), else passing. The reason names
// the signal ("QUORVEL(143) The run was ended by signal 15 (SIGTERM)."), empty when the
// outcome is sent, as at every end; the status is 128 + the signal's number.
std::string SignalRecordJson(const RunRecord& record, const PieceRecord* inFlight, int signal);

// Renders the record for each terminating signal and makes it the one a signal writes from
// now on. Does nothing when no record is armed or once a signal has begun to end the run.
void PublishSignalRecord(const RunRecord& record, const PieceRecord* inFlight = nullptr);

}  // namespace quorvel
