#include "outbox/dispatcher.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <tuple>
#include <utility>

#include "outbox/piece_cap.h"

#include "outbox/shown_text.h"

namespace quorvel::outbox {
namespace {

constexpr State kFolders[] = {State::Queued, State::Sending, State::Sent, State::Failed};

std::string UserName(uid_t uid) {
  struct passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Who queued a file of the drop folder, for the log and the message's history. The file's owner
// alone does not tell: a hard link to another user's file is owned by that user. send records
// its user in the file, and the record counts when it agrees with the owner of a file that has
// no other name; otherwise the log says that the writer cannot be known.
std::string QueuedBy(const Message& message, const struct stat& file) {
  const std::string owner = UserName(file.st_uid);
  if (!message.queuedBy) {
    return "a writer who cannot be known: the file does not say who wrote it, and its owner is " +
           owner;
  }
  std::string recorded = UserName(*message.queuedBy);
  if (*message.queuedBy != file.st_uid) {
    return recorded + " as the file says, whose owner is " + owner + ": the writer cannot be known";
  }
  if (file.st_nlink != 1) {
    return recorded + " as the file says, which has " + std::to_string(file.st_nlink) +
           " names: the writer cannot be known";
  }
  return recorded;
}

// When an entry last changed (nanoseconds), or -1 when it cannot be read: with the inode, it
// tells a new entry from one already passed over, since a freed inode number is given again.
long long ChangeTime(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
}

}  // namespace

Seconds RetryPolicy::DelayAfter(int failedAttempts) const {
  Seconds delay = firstDelay;
  for (int i = 1; i < failedAttempts && delay < maxDelay; ++i) delay *= 2;
  return std::min(delay, maxDelay);
}

void Dispatcher::Tell(const std::string& line) {
  // Names and texts in the line come from files, from the gateway's pages and from other users:
  // shown, never obeyed, and never more than the one line.
  std::string shown = Shown(line);
  if (log_) {
    log_(shown);
  } else {
    std::fprintf(stderr, "quorvel-outbox: %s\n", shown.c_str());
  }
}

void Dispatcher::Log(const Message& message, const std::string& event) {
  Tell(message.id + " " + message.phone + ": " + event);
}

void Dispatcher::SetAside(State folder, const std::string& name, const std::string& reason) {
  std::string path = spool_.Folder(folder) + "/" + name;
  std::string line;
  if (ErrorOr<void> moved = spool_.SetAside(spool_.Folder(folder), name, reason); moved) {
    stuck_.erase(path);
    line = name + " set aside into " + spool_.DamagedFolder() + ": " + reason;
  } else {
    // The file stays where it is and every pass meets it again; it is neither sent nor
    // waited for, and the log says why once, not at every pass.
    if (!stuck_.insert(path).second) return;
    line = name + " stays in " + spool_.Folder(folder) + ", as it cannot be set aside (" +
           moved.Reason() + "): " + reason;
  }
  Tell(line);
}

bool Dispatcher::Save(Message& message, State from) {
  ErrorOr<void> stored = spool_.Store(message, from);
  if (!stored) Log(message, "cannot record its state: " + stored.Reason());
  return stored.HasValue();
}

std::optional<Seconds> Dispatcher::Pass() {
  Seconds now = clock_.Now();
  if (now - lastCleanup_ >= 3600) {
    // A temporary file an hour old belongs to a writer that died before its rename.
    for (State state : {State::Incoming, State::Queued, State::Sending, State::Sent, State::Failed})
      spool_.RemoveStaleTemporaries(state, now, 3600);
    spool_.RemoveOldDamaged(now, policy_.keepDamaged);
    // A lock file outlives its message only when a process died holding it, or when a file
    // that was no message was named like one; an hour on, nobody waits for it.
    spool_.RemoveIdleLocks(now, 3600);
    spool_.RemoveStaleLeftovers(now, 3600);
    lastCleanup_ = now;
  }
  TakeIncoming();
  RecoverCutOffAttempts();
  return SendDue();
}

bool Dispatcher::SetAsideOnce(const Spool::Entry& entry, const std::string& reason,
                              Spool::Sync sync) {
  const std::string folder = spool_.Folder(State::Incoming);
  ErrorOr<void> moved = spool_.SetAside(folder, entry.name, reason, sync);
  if (moved) {
    Tell(entry.name + " set aside into " + spool_.DamagedFolder() + ": " + reason);
    return true;
  }
  // It stays where it is; the next passes pass it over without trying again, and the log says
  // why once. A new file under the same name is tried: its inode or, when the system gave the
  // old one's number again, its change time differs.
  skipped_[{entry.name, entry.inode}] = ChangeTime(folder + "/" + entry.name);
  Tell(entry.name + " stays in " + folder + ", as it cannot be set aside (" + moved.Reason() +
       "): " + reason);
  return false;
}

std::vector<Spool::Entry> Dispatcher::SetAsideLeftovers(std::vector<Spool::Entry> entries) {
  // What cannot be set aside is remembered only while it is there.
  std::set<std::pair<std::string, ino_t>> present;
  std::vector<Spool::Entry> messages;
  int moved = 0;
  for (Spool::Entry& entry : entries) {
    std::pair<std::string, ino_t> key(entry.name, entry.inode);
    if (auto known = skipped_.find(key); known != skipped_.end()) {
      if (known->second == ChangeTime(spool_.Folder(State::Incoming) + "/" + entry.name)) {
        present.insert(std::move(key));
        continue;
      }
      skipped_.erase(known);
    }
    if (entry.regular && !IsMessageId(entry.name)) {
      // Not a message: left where it is, unread and untold, until RemoveStaleLeftovers takes
      // it an hour later. Whoever may write here could otherwise fill the log and damaged/.
      continue;
    }
    if (entry.regular) {
      messages.push_back(std::move(entry));
    } else if (SetAsideOnce(entry, "not a regular file", Spool::Sync::Later)) {
      ++moved;
    } else {
      present.insert(std::move(key));
    }
  }
  // One sync of both folders for all that went, however many leftovers there were.
  if (moved > 0) spool_.SyncSetAside(spool_.Folder(State::Incoming));
  std::erase_if(skipped_, [&](const auto& known) { return !present.contains(known.first); });
  return messages;
}

void Dispatcher::TakeIncoming() {
  const std::string folder = spool_.Folder(State::Incoming);
  // Taken in the order they came: the time of a file's last change is set by the system when
  // it is renamed or linked into the folder, and no writer can set it back, unlike the name.
  struct Arrival {
    std::string name;
    ino_t inode = 0;
    struct timespec changed {};
  };
  std::vector<Arrival> arrivals;
  for (Spool::Entry& entry : SetAsideLeftovers(spool_.Entries(State::Incoming))) {
    struct stat info {};
    if (lstat((folder + "/" + entry.name).c_str(), &info) != 0) continue;
    arrivals.push_back({std::move(entry.name), entry.inode, info.st_ctim});
  }
  std::sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) {
    return std::tie(a.changed.tv_sec, a.changed.tv_nsec, a.name) <
           std::tie(b.changed.tv_sec, b.changed.tv_nsec, b.name);
  });
  long long order = 0;
  for (const Arrival& arrival : arrivals) {
    const std::string& name = arrival.name;
    // Under the message's lock, so that two processes taking it in at once cannot queue it
    // twice after one of them has already sent it on.
    MessageLock lock(spool_, name);
    if (!lock.held()) continue;
    struct stat info {};
    if (lstat((folder + "/" + name).c_str(), &info) != 0) continue;
    bool known = false;
    for (State state : kFolders) known |= Exists(spool_.Folder(state) + "/" + name);
    std::optional<Message> message;
    if (!known) {
      ErrorOr<Message> loaded = spool_.Load(State::Incoming, name);
      if (!loaded) {
        SetAsideOnce({name, arrival.inode, true}, loaded.Reason(), Spool::Sync::Now);
        continue;
      }
      message = loaded.ReleaseValue();
      // A message for a script outside the outbox's scenario folder is never taken in.
      if (auto scenarios = CheckScenarios(*message); !scenarios) {
        SetAside(State::Incoming, name, scenarios.Reason());
        continue;
      }
    }
    if (message) {
      // What the writer put in beyond the message itself is not taken on trust.
      Seconds now = clock_.Now();
      Message queued = *message;
      queued.state = State::Queued;
      queued.since = queued.created = std::min(queued.created, now);
      queued.attempts = 0;
      queued.nextAttempt = now;
      queued.maybeSent = false;
      queued.nextPiece = 0;
      queued.unsent.clear();
      queued.reason.clear();
      queued.history.clear();
      queued.taken = now;
      queued.takenOrder = ++order;
      const std::string queuedBy = "queued by " + QueuedBy(queued, info);
      queued.AddEvent(now, queuedBy);
      if (auto written =
              WriteSpoolFile(spool_.Folder(State::Queued), name, FormatMessage(queued), 0600);
          !written) {
        Log(queued, "cannot queue: " + written.Reason());
        continue;
      }
      Log(queued, queuedBy);
    }
    // A file that cannot be removed is met again on the next pass, which finds it queued.
    (void)spool_.Remove(State::Incoming, name);
  }
}

void Dispatcher::RecoverCutOffAttempts() {
  for (State folder : {State::Queued, State::Sending}) {
    for (const std::string& name : spool_.Names(folder)) {
      MessageLock lock(spool_, name);
      if (!lock.held()) continue;  // an attempt is running in another process
      ErrorOr<Message> message = IsMessageId(name)
                                     ? spool_.Load(folder, name)
                                     : ErrorOr<Message>::Failure("not the name of a message");
      if (!message) {
        if (Exists(spool_.Folder(folder) + "/" + name)) SetAside(folder, name, message.Reason());
        continue;
      }
      if (message->state != State::Sending && message->state == folder) continue;
      if (message->state != State::Sending) {
        Save(*message, folder);  // a crash between writing and moving: finish the move
        continue;
      }
      // Nobody holds the lock of a message marked as being sent: its attempt was cut off.
      // The gateway may have taken it already; sending again is the lesser harm, and says so.
      Seconds now = clock_.Now();
      message->state = State::Queued;
      message->maybeSent = true;
      message->nextAttempt = now;
      std::string event = "attempt " + std::to_string(message->attempts) +
                          " was cut off (a crash or a kill): the message may have been sent";
      message->AddEvent(now, event);
      if (Save(*message, folder)) Log(*message, event);
    }
  }
}

std::optional<Seconds> Dispatcher::SendDue() {
  std::optional<Seconds> wake;
  for (const std::string& name : QueueOrder()) {
    Seconds next = 0;
    Step step = Attempt(name, next);
    if (step == Step::Later && (!wake || next < *wake)) wake = next;
  }
  return wake;
}

std::vector<std::string> Dispatcher::QueueOrder() {
  std::vector<std::string> names = spool_.Names(State::Queued);
  std::map<std::string, std::pair<Seconds, long long>> keys;
  for (const std::string& name : names) {
    auto known = queueKeys_.find(name);
    if (known != queueKeys_.end()) {
      keys.insert(*known);
      continue;
    }
    // Read once: the place in the queue never changes while the message is queued. A message
    // from before the taken time was kept counts from its creation; one that cannot be read
    // goes last, and its attempt tells what is wrong.
    std::pair<Seconds, long long> key(std::numeric_limits<Seconds>::max(), 0);
    if (ErrorOr<Message> message = spool_.Load(State::Queued, name); message) {
      key = message->taken > 0 ? std::pair(message->taken, message->takenOrder)
                               : std::pair(message->created, 0LL);
    }
    keys.emplace(name, key);
  }
  queueKeys_ = std::move(keys);
  std::stable_sort(names.begin(), names.end(), [this](const auto& a, const auto& b) {
    return queueKeys_.at(a) < queueKeys_.at(b);
  });
  return names;
}

Dispatcher::Step Dispatcher::Attempt(const std::string& id, Seconds& wake) {
  if (!IsMessageId(id)) return Step::Skipped;
  MessageLock lock(spool_, id);
  if (!lock.held()) return Step::Skipped;
  ErrorOr<Message> message = spool_.Load(State::Queued, id);
  if (!message || message->state != State::Queued) return Step::Skipped;
  Seconds now = clock_.Now();
  if (message->nextAttempt > now) {
    wake = message->nextAttempt;
    return Step::Later;
  }
  if (now - message->since >= policy_.maxAge) {
    message->state = State::Failed;
    message->AddEvent(now, "given up: older than the maximum age");
    if (Save(*message, State::Queued)) Log(*message, "given up: older than the maximum age");
    lock.Discard();
    return Step::Done;
  }
  // A message queued before the names were checked, or written into queued/ by hand, never
  // gets to run a script from outside the scenario folder.
  if (auto scenarios = CheckScenarios(*message); !scenarios) {
    message->state = State::Failed;
    message->reason = scenarios.Reason();
    const std::string event = "failed for good before any attempt: " + scenarios.Reason();
    message->AddEvent(now, event);
    if (Save(*message, State::Queued)) Log(*message, event);
    lock.Discard();
    return Step::Done;
  }
  if (std::optional<std::string> tooLong = TooManyPieces(*message, policy_.maxPieces)) {
    // Checked at every attempt too, for messages dropped by hand or queued before the cap.
    message->state = State::Failed;
    message->reason = *tooLong;
    std::string event = "given up: " + *tooLong;
    message->AddEvent(now, event);
    if (Save(*message, State::Queued)) Log(*message, event);
    lock.Discard();
    return Step::Done;
  }
  if (!RateAllows(message->RateKey(), now, wake)) return Step::Later;
  message->attempts++;
  message->state = State::Sending;
  message->AddEvent(now, "attempt " + std::to_string(message->attempts) + " started");
  if (!Save(*message, State::Queued)) return Step::Skipped;
  AttemptResult result = sender_.Send(*message);
  Finish(*message, result);
  if (message->state != State::Queued) lock.Discard();
  if (message->state == State::Queued) {
    wake = message->nextAttempt;
    return Step::Later;
  }
  return Step::Done;
}

void Dispatcher::Finish(Message& message, const AttemptResult& result) {
  Seconds now = clock_.Now();
  std::string attempt = "attempt " + std::to_string(message.attempts);
  message.reason = result.reason;
  std::string pieces;
  if (result.progress && result.progress->nextPiece > message.nextPiece) {
    // The pieces the gateway accepted are never sent again: the next attempt sends the rest,
    // numbered on from where this one stopped.
    message.nextPiece = result.progress->nextPiece;
    message.unsent = result.progress->unsent;
    pieces = attempt + ": the pieces up to number " + std::to_string(message.nextPiece - 1) +
             " were accepted; the rest goes on from piece " + std::to_string(message.nextPiece);
    message.AddEvent(now, pieces);
  }
  std::string event;
  switch (result.outcome) {
    case Outcome::Sent:
      message.state = State::Sent;
      message.nextPiece = 0;
      message.unsent.clear();
      event = attempt + ": sent";
      if (message.maybeSent) event += " (an earlier attempt was cut off and may have sent it too)";
      break;
    case Outcome::Lasting:
      message.state = State::Failed;
      event = attempt + " failed for good: " + result.reason;
      break;
    case Outcome::Unknown:
    case Outcome::Refused:
    case Outcome::Passing: {
      std::string failed = attempt + " failed";
      if (result.outcome == Outcome::Refused) failed = attempt + " was refused";
      if (result.outcome == Outcome::Unknown) {
        // The request left and its answer is not known: the gateway may have taken it. Sending
        // again is the lesser harm, and the message says so, as after a cut-off attempt.
        message.maybeSent = true;
        failed = attempt + " ended without a known answer (the message may have been sent)";
      }
      Seconds next = now + policy_.DelayAfter(message.attempts);
      if (next - message.since >= policy_.maxAge) {
        message.state = State::Failed;
        event = failed + ", and the maximum age is reached: " + result.reason;
      } else {
        message.state = State::Queued;
        message.nextAttempt = next;
        event = failed + ", next at " + FormatTime(next) + ": " + result.reason;
      }
      break;
    }
  }
  message.AddEvent(now, event);
  if (!Save(message, State::Sending)) return;
  if (!pieces.empty()) Log(message, pieces);
  Log(message, event);
}

bool Dispatcher::RateAllows(const std::string& key, Seconds now, Seconds& wake) {
  if (policy_.perScenarioPerMinute <= 0) return true;
  std::deque<Seconds>& recent = recentSends_[key];
  while (!recent.empty() && recent.front() <= now - 60) recent.pop_front();
  if (static_cast<int>(recent.size()) >= policy_.perScenarioPerMinute) {
    wake = recent.front() + 60;
    return false;
  }
  recent.push_back(now);
  return true;
}

}  // namespace quorvel::outbox
