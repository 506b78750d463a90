#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "outbox/clock.h"
#include "support/base/error_or.h"

namespace quorvel::outbox {

// Alertmanager's two states of an alert.
enum class AlertState { Firing, Resolved };

// One alert as a webhook carries it: who it is, and which firing of it this is.
struct AlertSighting {
  std::string key;  // Alertmanager's fingerprint (or a hash of the labels when it has none)
  AlertState state = AlertState::Firing;
  // When this firing began, as Alertmanager wrote it. Alertmanager keeps it while the alert
  // fires and gives a new one when the alert fires again after its end.
  std::string startsAt;
};

// How long and how much the memory keeps.
struct AlertMemoryLimits {
  // The group_interval of Alertmanager's routes (its default, 5 minutes). Alertmanager tries a
  // notification again only within its group_interval, and a second Alertmanager of a pair
  // sends its copy within seconds, while a reminder comes no sooner than a group_interval
  // after the group's last notification: a webhook that changes nothing is a reminder only
  // when the group's last one that queued anything is at least this old.
  Seconds groupInterval = 5 * 60;
  // An alert no webhook has carried for this long is forgotten: one that still fires comes in
  // every notification of its group, at least every repeat_interval.
  Seconds keepFiring = Seconds{3} * 24 * 3600;
  // A resolved alert is carried only until Alertmanager has delivered its end.
  Seconds keepResolved = Seconds{24} * 3600;
  // Beyond these counts, the entries seen longest ago go first.
  size_t maxAlerts = 10000;
  size_t maxGroups = 10000;
};

// What the webhook receiver remembers of the alerts it has queued, so that each change of an
// alert becomes one message although Alertmanager carries every alert of a group in each
// notification of that group.
//
// The rule, per receiver: an alert is queued when its state or its firing (startsAt) differs
// from what was last queued for its key: once when it starts firing, once when it resolves.
// A notification in which no alert changed is, coming at least groupInterval after the group's
// last one that queued anything, Alertmanager's reminder after its repeat_interval: its firing
// alerts are queued again (resolved ones never). Coming sooner, it is the same notification
// delivered twice (Alertmanager trying again after a lost answer, or the second Alertmanager
// of a pair) and nothing is queued.
class AlertMemory {
 public:
  explicit AlertMemory(AlertMemoryLimits limits = {}) : limits_(limits) {}

  // The positions in `alerts` of those to queue for one webhook of the receiver's group;
  // remembers them as queued, and forgets what is past its time or beyond the counts.
  std::vector<size_t> Take(const std::string& receiver, const std::string& group,
                           const std::vector<AlertSighting>& alerts, Seconds now);

  // The memory as the text of its file, and back; a text that is not one fails with why.
  std::string Format() const;
  static ErrorOr<AlertMemory> Parse(const std::string& text, AlertMemoryLimits limits);

  size_t AlertCount() const { return alerts_.size(); }
  size_t GroupCount() const { return groups_.size(); }

 private:
  struct Alert {
    AlertState state = AlertState::Firing;
    std::string startsAt;
    Seconds seen = 0;  // the last webhook that carried it
  };
  struct Group {
    Seconds taken = 0;  // the last webhook of the group that queued anything
    Seconds seen = 0;   // the last webhook of the group
  };
  using Key = std::pair<std::string, std::string>;  // receiver, alert key or group key

  void Forget(Seconds now);

  AlertMemoryLimits limits_;
  std::map<Key, Alert> alerts_;
  std::map<Key, Group> groups_;
};

}  // namespace quorvel::outbox
