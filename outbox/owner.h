#pragma once

#include <string>

#include "outbox/spool.h"
#include "support/base/error_or.h"

namespace quorvel::outbox {

// Root's retry, drop, run and serve on an outbox that another user owns (the system outbox
// belongs to the service's user) act as that user: the files they write keep the owner and
// modes that user's serve needs, and quorvel runs with that user's stored settings and
// scenarios. Before anything is touched the process becomes the owner of the outbox's folder
// for good: its groups, group and user from the password database, and HOME, USER and LOGNAME
// set to the owner's, with the per-user XDG folders of the caller dropped and the owner's home
// as the working folder. choice.path becomes absolute first, so that a relative --outbox still
// names the same folder.
//
// Does nothing for a caller other than root, for an outbox root owns and for one that does not
// exist yet. Fails, saying to run the command as the owner with runuser, when the owner is not
// in the password database or the switch is refused; command is what the caller asked for
// ("retry ID"), for that advice.
ErrorOr<void> ActAsOutboxOwner(OutboxChoice& choice, const std::string& command);

}  // namespace quorvel::outbox
