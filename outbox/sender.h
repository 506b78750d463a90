#pragma once

#include <optional>
#include <string>

#include "outbox/message.h"

namespace quorvel::outbox {

// What one attempt came to, as quorvel's result record says it (or, without a record, as the
// way the attempt ended allows to say).
enum class Outcome {
  Sent,     // the gateway took the message
  Refused,  // the gateway judged it and said no: tried again on the back-off
  Passing,  // no answer, or quorvel did not start: tried again on the back-off
  Lasting,  // no retry can help (no such scenario, a text the gateway cannot take): failed
  Unknown,  // a request left and its answer is not known: tried again, and marked as
            // possibly sent
};

// Where a message of several pieces stands after the gateway accepted some of them and then
// failed: the text still to send, and the number its first piece carries.
struct SentPieces {
  std::string unsent;
  int nextPiece = 0;
};

struct AttemptResult {
  Outcome outcome = Outcome::Passing;
  std::string reason;
  // Set when pieces were accepted before the failure; the next attempt sends only the rest.
  std::optional<SentPieces> progress;
};

// Sends one message once. The outbox's logic sees only this, so that its tests can answer
// as they like.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual AttemptResult Send(const Message& message) = 0;
};

}  // namespace quorvel::outbox
