#pragma once

#include <string>
#include <vector>

#include "outbox/sender.h"

namespace quorvel::outbox {

// Sends a message by running quorvel: its switches, the phone and "= /dev/stdin", the text on
// standard input, message boxes printed to standard error, a time limit per attempt.
class ProgramSender : public Sender {
 public:
  ProgramSender(std::string program, int timeLimitSeconds)
      : program_(std::move(program)), timeLimitSeconds_(timeLimitSeconds) {}
  AttemptResult Send(const Message& message) override;

  // The command line of an attempt.
  std::vector<std::string> Arguments(const Message& message) const;

 private:
  std::string program_;
  int timeLimitSeconds_;
};

// How quorvel's run ended.
struct ProgramEnd {
  int exitStatus = -1;  // -1 when it did not exit by itself
  int signal = 0;
  bool timedOut = false;
  bool notStarted = false;
  std::string output;  // standard output and error together
};

// Status 200 is a send; the texts quorvel shows for a missing scenario file, a missing phone
// or message text and its usage text mean the message can never go as it is; anything else
// (a refusal by the gateway, no connection, a time limit, a crash) is worth a retry.
AttemptResult ClassifyEnd(const ProgramEnd& end);

// The program quorvel-outbox runs: QUORVEL_PROGRAM, else quorvel beside this program, else
// quorvel on the PATH.
std::string DefaultProgram();

}  // namespace quorvel::outbox
