#pragma once

#include <string>

#include "outbox/message.h"

namespace quorvel::outbox {

// What one attempt came to.
enum class Outcome {
  Sent,       // the gateway took the message
  Permanent,  // it can never go as it is (no such scenario, a usage error, an empty message)
  Transient,  // worth another try later
};

struct AttemptResult {
  Outcome outcome = Outcome::Transient;
  std::string reason;
};

// Sends one message once. The outbox's logic sees only this, so that its tests can answer
// as they like.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual AttemptResult Send(const Message& message) = 0;
};

}  // namespace quorvel::outbox
