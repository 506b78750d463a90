#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outbox/sender.h"

namespace quorvel::outbox {

// Sends a message by running quorvel: its switches, the phone and "= /dev/stdin", the text on
// standard input, message boxes printed to standard error, a time limit per attempt. quorvel
// runs in a folder of the attempt's own, readable by this user only and removed afterwards,
// where it writes its result record, and the record decides what the attempt came to. As that
// folder holds no scenario and the names are checked (CheckScenarioName), quorvel finds its
// scenarios only in the stored scenario folder of the outbox's user. A message whose names fail
// the check fails for good without running anything.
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
  bool started = true;  // false when the program could not be run at all
  int exitStatus = -1;  // -1 when it did not exit by itself
  int signal = 0;
  bool timedOut = false;
  int timeLimitSeconds = 0;
  std::string output;  // standard output and error together, or why it did not start
  // The result record's text, or none when quorvel left no record.
  std::optional<std::string> record;
};

// What an attempt came to. The result record decides: its outcome, its reason, and the rest
// of a message whose pieces went in part. Without a readable record, only how the run ended
// is known: a program that did not start sent nothing (passing); one that was ended by a
// signal or the time limit, or exited without a record, may have sent it (unknown); exit
// status 200, quorvel's word that the send was accepted, is a send.
AttemptResult DecideAttempt(const ProgramEnd& end);

// The program quorvel-outbox runs: QUORVEL_PROGRAM, else quorvel beside this program, else
// quorvel on the PATH.
std::string DefaultProgram();

}  // namespace quorvel::outbox
