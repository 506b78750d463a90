#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "outbox/clock.h"
#include "outbox/sender.h"
#include "outbox/spool.h"

namespace quorvel::outbox {

// When to try again and when to give up.
struct RetryPolicy {
  Seconds firstDelay = 60;           // after the first failed attempt
  Seconds maxDelay = 3600;           // the doubling stops here
  Seconds maxAge = 24 * 3600;        // counted from the message's creation or last retry
  int perScenarioPerMinute = 0;      // 0: no rate limit
  int maxPieces = 10;                // a longer message sent in pieces (-B) fails for good
  Seconds keepDamaged = 30 * 86400;  // what was set aside goes after this long

  // The wait after the given number of failed attempts: 1, 2, 4 ... times the first, capped.
  Seconds DelayAfter(int failedAttempts) const;
};

// Takes messages through their states: from the drop folder into the queue, from the queue
// through one attempt to sent, failed or queued again, and back from "sending" after a crash.
// Every change of state is written and synced before the next step, so a crash at any point
// leaves a message either not yet tried, or marked as cut off while it was being sent.
class Dispatcher {
 public:
  Dispatcher(const Spool& spool, const Clock& clock, Sender& sender, RetryPolicy policy)
      : spool_(spool), clock_(clock), sender_(sender), policy_(policy) {}

  // Where the outbox tells what it does (one line per event; standard error by default).
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // Moves new messages in, recovers cut-off attempts, and makes one attempt at every message
  // that is due. Returns when the next one will be due, if any is waiting.
  std::optional<Seconds> Pass();

  // Steps of a pass, public for the tests.
  void TakeIncoming();
  void RecoverCutOffAttempts();
  std::optional<Seconds> SendDue();

 private:
  enum class Step { Done, Later, Skipped };
  Step Attempt(const std::string& id, Seconds& wake);
  void Finish(Message& message, const AttemptResult& result);
  bool RateAllows(const std::string& key, Seconds now, Seconds& wake);
  void Log(const Message& message, const std::string& event);
  // One line of the log, its names and texts shown with their control characters written out.
  void Tell(const std::string& line);
  void SetAside(State folder, const std::string& name, const std::string& reason);
  // Sets aside what is no message in the drop folder, with one sync for all; returns the
  // regular files named as messages, to be taken in.
  std::vector<Spool::Entry> SetAsideLeftovers(std::vector<Spool::Entry> entries);
  // Sets one entry of the drop folder aside, once: one that cannot be moved is remembered by
  // name and inode and passed over, without a look or a word, while it stays.
  bool SetAsideOnce(const Spool::Entry& entry, const std::string& reason, Spool::Sync sync);
  // The queued messages in the order they were taken in, ties by id.
  std::vector<std::string> QueueOrder();
  bool Save(Message& message, State from);

  const Spool& spool_;
  const Clock& clock_;
  Sender& sender_;
  RetryPolicy policy_;
  std::function<void(const std::string&)> log_;
  std::map<std::string, std::deque<Seconds>> recentSends_;  // per rate key, last minute
  Seconds lastCleanup_ = 0;      // when stale temporary files were last removed
  std::set<std::string> stuck_;  // files that could not be set aside, already told of
  // Entries of the drop folder that could not be set aside, by name and inode, with their change
  // time, already told of.
  std::map<std::pair<std::string, ino_t>, long long> skipped_;
  // Where each queued message stands in the queue: its Taken time and order, read once.
  std::map<std::string, std::pair<Seconds, long long>> queueKeys_;
};

}  // namespace quorvel::outbox
