#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "outbox/clock.h"
#include "support/base/error_or.h"

namespace quorvel::outbox {

// Where a message is in its life. Each state but Incoming has a folder of the same name.
enum class State { Incoming, Queued, Sending, Sent, Failed };

const char* StateName(State state);
std::optional<State> StateFromName(const std::string& name);

// One message to one phone, as its file in the outbox holds it.
struct Message {
  std::string id;
  State state = State::Queued;
  std::string phone;
  std::vector<std::string> scenarios;  // the -J names, in order
  bool asTyped = false;                // -T
  bool allPieces = false;              // -B
  Seconds created = 0;
  Seconds since = 0;        // where its maximum age counts from: creation or the last retry
  int attempts = 0;         // attempts started
  Seconds nextAttempt = 0;  // while queued: not before this time
  bool maybeSent = false;   // an attempt was cut off, or its answer not known, after it may
                            // have reached the gateway
  std::string reason;       // what the last attempt said
  // The user who wrote the file into the drop folder, as send records it: the file's owner may
  // be another user (a hard link), so the two are compared when the file is taken in.
  std::optional<uid_t> queuedBy;
  std::vector<std::string> history;  // "<time> <event>", oldest first
  std::string text;                  // the message as it was handed over
  // Once the gateway has accepted some pieces of a message of several (-B) and then failed:
  // the number the next piece carries (0 while nothing has been accepted) and the text still
  // to send, line breaks written as "\n" as quorvel reads them.
  int nextPiece = 0;
  std::string unsent;
  // When serve took it in from the drop folder, and its place among those taken in the same
  // pass: the queue's order, which no writer chooses (0 in files from before it was kept).
  Seconds taken = 0;
  long long takenOrder = 0;

  // What the next attempt sends: the whole text, or the rest once pieces went.
  const std::string& TextToSend() const { return nextPiece > 0 ? unsent : text; }

  // The switches quorvel gets for this message, phone and text left out.
  std::vector<std::string> Switches() const;
  // The scenario its rate limit counts against: the first -J, or "" without one.
  std::string RateKey() const { return scenarios.empty() ? std::string() : scenarios.front(); }
  void AddEvent(Seconds time, const std::string& event);
};

// The file's text: "Key: value" lines, a "Text:" line, then the message to the end. A person
// reads it with cat; every value is kept on one line. The unsent rest keeps every character:
// its control characters and "%" are written as %XX.
std::string FormatMessage(const Message& message);

// Reads a message file; fails with what is wrong with it.
ErrorOr<Message> ParseMessage(const std::string& text);

// A new id: the UTC time to the second and 64 random bits, so that the names in the shared drop
// folder cannot be guessed by the other users who may write to it.
std::string NewMessageId(Seconds now);
bool IsMessageId(const std::string& name);

// The longest scenario name: the name and ".jss" fit a file name with room to spare.
constexpr size_t kMaxScenarioName = 100;

// Whether a -J name is one of the outbox's own scenarios: a plain name in the scenario folder of
// the outbox's user, so not empty, at most kMaxScenarioName bytes, without "/", blanks or
// control characters, and beginning with neither "." nor "-". quorvel adds ".jss" and looks the
// name up in a folder; anything else could lead it to a script of another user's choosing,
// which would then run as the outbox with its stored login and password. The failure says
// what is wrong with the name, the name shown with its control characters escaped.
ErrorOr<void> CheckScenarioName(const std::string& name);
// Every -J name of a message, the first that fails deciding.
ErrorOr<void> CheckScenarios(const Message& message);

// "+79001234567" and "79001234567" pass; blanks, dashes and brackets are removed first.
std::optional<std::string> NormalizePhone(const std::string& phone);

// A value on one line: line breaks and other control characters become blanks.
std::string OneLine(const std::string& text);

}  // namespace quorvel::outbox
