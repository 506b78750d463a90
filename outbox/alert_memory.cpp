/*
 * Decides which alerts of a webhook to queue. It compares each alert with a per-receiver map of
 * the state and startsAt last seen for its key, and keeps per-group times that tell a reminder
 * from a repeated delivery. Take forgets stale entries, removes duplicates from the body,
 * compares, updates both maps and forgets again. Forget drops entries by age, then by count
 * through KeepNewest. Format and Parse turn the two maps into a version-1 JSON text and back.
 */
#include "outbox/alert_memory.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace quorvel::outbox {
namespace {

// Every state other than Resolved is written as "firing", the two names Parse accepts.
const char* StateName(AlertState state) {
  return state == AlertState::Resolved ? "resolved" : "firing";
}

// Drops the entries seen longest ago until at most `limit` remain.
template <typename Map>
void KeepNewest(Map& entries, size_t limit) {
  if (entries.size() <= limit) return;
  // Sorting (seen, key) pairs puts the oldest first; equal times fall back to key order, so ties
  // always break the same way.
  std::vector<std::pair<Seconds, typename Map::key_type>> ages;
  ages.reserve(entries.size());
  for (const auto& [key, entry] : entries) ages.emplace_back(entry.seen, key);
  std::sort(ages.begin(), ages.end());
  for (size_t i = 0; i < entries.size() - limit; ++i) entries.erase(ages[i].second);
}

}  // namespace

std::vector<size_t> AlertMemory::Take(const std::string& receiver, const std::string& group,
                                      const std::vector<AlertSighting>& alerts, Seconds now) {
  // What is past its time is forgotten before the webhook is judged: such an alert is new.
  Forget(now);
  // An alert twice in one body is one alert: its first place counts.
  std::vector<size_t> distinct;
  // The set only remembers keys already met, so later copies are skipped and distinct keeps body
  // order.
  std::set<std::string> keys;
  for (size_t i = 0; i < alerts.size(); ++i)
    if (keys.insert(alerts[i].key).second) distinct.push_back(i);

  std::vector<size_t> queued;
  for (size_t i : distinct) {
    // The lookup is per receiver: the same alert key under another receiver is a separate entry.
    auto found = alerts_.find({receiver, alerts[i].key});
    // An unknown key is queued whatever its state, so a resolved alert never seen before is queued
    // too; the same state with a new startsAt is a new firing.
    if (found == alerts_.end() || found->second.state != alerts[i].state ||
        found->second.startsAt != alerts[i].startsAt) {
      queued.push_back(i);
    }
  }
  // Read before operator[] below, which creates the entry with zero times when it is absent.
  bool known = groups_.contains({receiver, group});
  Group& remembered = groups_[{receiver, group}];
  // Only a known group with nothing changed can be a reminder: with groupInterval 300 and taken
  // 1000, nothing is queued at now 1250, and every firing alert is queued at now 1300.
  if (queued.empty() && known) {
    // A clock set back counts as long ago: a reminder too many is better than one lost.
    Seconds since = now - remembered.taken;
    if (since >= limits_.groupInterval || since < 0) {
      for (size_t i : distinct)
        if (alerts[i].state == AlertState::Firing) queued.push_back(i);
    }
  }
  for (size_t i : distinct) {
    // Every distinct alert is refreshed, queued or not, so seen follows the last webhook that
    // carried it.
    alerts_[{receiver, alerts[i].key}] = Alert{alerts[i].state, alerts[i].startsAt, now};
  }
  // A group met for the first time with nothing new (its alerts came through another route
  // to the same receiver) has had its notification all the same.
  remembered.seen = now;
  // taken moves only when something was queued or the group is new, so repeated deliveries do not
  // push the next reminder further out.
  if (!queued.empty() || !known) remembered.taken = now;
  // The second pass trims the counts this webhook may have grown.
  Forget(now);
  return queued;
}

void AlertMemory::Forget(Seconds now) {
  // The age limit follows the remembered state; an age exactly equal to the limit is kept.
  std::erase_if(alerts_, [&](const auto& entry) {
    Seconds kept =
        entry.second.state == AlertState::Resolved ? limits_.keepResolved : limits_.keepFiring;
    return now - entry.second.seen > kept;
  });
  // Groups age by keepFiring only, whatever their alerts' states.
  std::erase_if(groups_,
                [&](const auto& entry) { return now - entry.second.seen > limits_.keepFiring; });
  KeepNewest(alerts_, limits_.maxAlerts);
  KeepNewest(groups_, limits_.maxGroups);
}

std::string AlertMemory::Format() const {
  nlohmann::json alerts = nlohmann::json::array(), groups = nlohmann::json::array();
  for (const auto& [key, alert] : alerts_) {
    alerts.push_back({{"receiver", key.first},
                      {"key", key.second},
                      {"state", StateName(alert.state)},
                      {"startsAt", alert.startsAt},
                      {"seen", alert.seen}});
  }
  for (const auto& [key, group] : groups_) {
    groups.push_back({{"receiver", key.first},
                      {"group", key.second},
                      {"taken", group.taken},
                      {"seen", group.seen}});
  }
  nlohmann::json file = {{"version", 1}, {"alerts", alerts}, {"groups", groups}};
  // Written as one line; the replace handler puts U+FFFD in place of invalid UTF-8 instead of
  // throwing.
  return file.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

ErrorOr<AlertMemory> AlertMemory::Parse(const std::string& text, AlertMemoryLimits limits) {
  using Result = ErrorOr<AlertMemory>;
  // With exceptions off, a syntax error gives a discarded value rather than a throw.
  nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
  if (file.is_discarded() || !file.is_object() || file.value("version", 0) != 1 ||
      !file.contains("alerts") || !file["alerts"].is_array() || !file.contains("groups") ||
      !file["groups"].is_array()) {
    return Result::Failure("not a memory of the listener (version 1)");
  }
  // Each field must be present with the right JSON type; one bad entry fails the whole text rather
  // than being skipped.
  auto isText = [](const nlohmann::json& entry, const char* name) {
    return entry.contains(name) && entry[name].is_string();
  };
  auto isTime = [](const nlohmann::json& entry, const char* name) {
    // is_number_integer accepts signed and unsigned integers, not 1.5.
    return entry.contains(name) && entry[name].is_number_integer();
  };
  AlertMemory memory(limits);
  for (const nlohmann::json& entry : file["alerts"]) {
    if (!entry.is_object() || !isText(entry, "receiver") || !isText(entry, "key") ||
        !isText(entry, "state") || !isText(entry, "startsAt") || !isTime(entry, "seen")) {
      return Result::Failure("an alert entry without receiver, key, state, startsAt or seen");
    }
    std::string state = entry["state"].get<std::string>();
    if (state != "firing" && state != "resolved") {
      return Result::Failure("an alert entry in the state \"" + state + "\"");
    }
    // A repeated receiver and key pair keeps the later entry; the same holds for groups.
    memory.alerts_[{entry["receiver"].get<std::string>(), entry["key"].get<std::string>()}] =
        Alert{state == "resolved" ? AlertState::Resolved : AlertState::Firing,
              entry["startsAt"].get<std::string>(), entry["seen"].get<Seconds>()};
  }
  for (const nlohmann::json& entry : file["groups"]) {
    if (!entry.is_object() || !isText(entry, "receiver") || !isText(entry, "group") ||
        !isTime(entry, "taken") || !isTime(entry, "seen")) {
      return Result::Failure("a group entry without receiver, group, taken or seen");
    }
    memory.groups_[{entry["receiver"].get<std::string>(), entry["group"].get<std::string>()}] =
        Group{entry["taken"].get<Seconds>(), entry["seen"].get<Seconds>()};
  }
  // Limits are not applied on load: a file over maxAlerts stays whole until the next Take trims
  // it.
  return memory;
}

}  // namespace quorvel::outbox
