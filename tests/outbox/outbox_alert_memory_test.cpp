// The listener's memory of queued alerts: which alerts of a sequence of webhooks become
// messages (a table of sequences as Alertmanager sends them), its bounds in time and size, its
// file, and how a webhook's alerts are known.

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "outbox/alert_memory.h"
#include "outbox/alert_memory_file.h"
#include "outbox/webhook.h"
#include "tests/testing/process_runner.h"

namespace quorvel::outbox {
namespace {

using ::testing::HasSubstr;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

constexpr Seconds kHour = 3600;
constexpr Seconds kDay = 24 * kHour;

// Both helpers share the default start "s1", so sequences that leave it out treat every sighting
// of a key as one firing; passing "s2" marks a firing that began anew.
AlertSighting F(const std::string& key, const std::string& startsAt = "s1") {
  return {key, AlertState::Firing, startsAt};
}
AlertSighting R(const std::string& key, const std::string& startsAt = "s1") {
  return {key, AlertState::Resolved, startsAt};
}

// One webhook: when it comes, for which receiver and group, with which alerts, and the keys
// of the alerts that are to be queued, in the body's order.
struct Step {
  Seconds at;
  std::vector<AlertSighting> alerts;
  // The keys expected from this webhook, space-separated in the body's order; an empty string
  // means nothing is queued.
  std::string queued;
  // Shaped like an Alertmanager groupKey; steps that keep this default and the receiver "oncall"
  // all fall into one group.
  std::string group = "{}:{alertname=\"Load\"}";
  std::string receiver = "oncall";
};

struct Sequence {
  std::string name;
  std::vector<Step> steps;
};

// Take returns indices into the step's alerts, and these are mapped to keys joined by single
// spaces. For example, alerts {F("a"), F("b")} with indices {0, 1} give "a b". A duplicated key
// shows once only when Take returns one of its indices.
std::string Queued(AlertMemory& memory, const Step& step) {
  std::string keys;
  for (size_t index : memory.Take(step.receiver, step.group, step.alerts, step.at)) {
    keys += (keys.empty() ? "" : " ") + step.alerts[index].key;
  }
  return keys;
}

TEST(OutboxAlertMemoryTest, EachChangeOfAnAlertIsQueuedOnceAndRemindersAgain) {
  // The 4 * kHour steps expect a reminder to be due by then, while steps 299 seconds or 10 seconds
  // after a notification expect none.
  const Sequence sequences[] = {
      {"a group that changes: one message per change",
       {{0, {F("web1")}, "web1"},
        {60, {F("web1"), F("web2")}, "web2"},
        {120, {R("web1"), F("web2")}, "web1"}}},
      {"the same notification twice (a lost answer, a second Alertmanager)",
       {{0, {F("a"), F("b")}, "a b"}, {15, {F("a"), F("b")}, ""}, {299, {F("a"), F("b")}, ""}}},
      {"a reminder after repeat_interval queues the firing alerts again, once",
       {{0, {F("a"), F("b")}, "a b"},
        {4 * kHour, {F("a"), F("b")}, "a b"},
        {4 * kHour + 10, {F("a"), F("b")}, ""},
        {8 * kHour, {F("a"), F("b")}, "a b"}}},
      {"a resolved alert still carried is not sent again, not even in a reminder",
       {{0, {F("a"), F("b")}, "a b"},
        {300, {R("a"), F("b")}, "a"},
        {600, {R("a"), F("b"), F("c")}, "c"},
        {4 * kHour, {R("a"), F("b"), F("c")}, "b c"}}},
      {"a group all resolved is sent once and never reminded",
       {{0, {F("a")}, "a"}, {300, {R("a")}, "a"}, {4 * kHour, {R("a")}, ""}}},
      {"an alert that fires again after its end is a new change",
       {{0, {F("a", "s1")}, "a"},
        {300, {R("a", "s1")}, "a"},
        {600, {F("a", "s2")}, "a"},
        {620, {F("a", "s2")}, ""}}},
      {"a new firing without its end having come",
       {{0, {F("a", "s1")}, "a"}, {300, {F("a", "s2")}, "a"}}},
      {"back to firing with the same start",
       {{0, {F("a")}, "a"}, {300, {R("a")}, "a"}, {600, {F("a")}, "a"}}},
      {"a resolved alert never seen firing is sent once",
       {{0, {R("a")}, "a"}, {300, {R("a")}, ""}}},
      {"a silenced alert that comes back without a change counts as a reminder",
       {{0, {F("a"), F("b")}, "a b"},
        {4 * kHour, {F("a")}, "a"},
        {4 * kHour + 600, {F("a"), F("b")}, "a b"}}},
      {"two receivers each get every change",
       {{0, {F("a")}, "a", "g", "oncall"}, {1, {F("a")}, "a", "g", "managers"}}},
      {"a second group carrying an alert already queued is not a reminder at once",
       {{0, {F("a")}, "a", "g1"},
        {10, {F("a")}, "", "g2"},
        {15, {F("a")}, "", "g2"},
        {4 * kHour, {F("a")}, "a", "g2"}}},
      {"a clock set back counts as long ago", {{1000, {F("a")}, "a"}, {500, {F("a")}, "a"}}},
      {"an alert twice in one body is one alert",
       {{0, {F("a"), F("a")}, "a"}, {600, {F("a"), F("a")}, "a"}, {610, {R("a"), F("a")}, "a"}}},
  };
  for (const Sequence& sequence : sequences) {
    // A fresh memory for each sequence, so no sequence sees what an earlier one queued.
    AlertMemory memory;
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
      // A failure names the sequence and the webhook by its 1-based position.
      EXPECT_EQ(Queued(memory, sequence.steps[i]), sequence.steps[i].queued)
          << sequence.name << ", webhook " << i + 1;
    }
  }
}

TEST(OutboxAlertMemoryTest, ForgetsByAgeAndBeyondItsSize) {
  AlertMemoryLimits limits;
  // Small caps so that five keys in five groups are enough to show the oldest being dropped.
  limits.maxAlerts = 3;
  limits.maxGroups = 2;
  AlertMemory memory(limits);
  // Alerts are kept while webhooks carry them, for days at a time.
  EXPECT_EQ(Queued(memory, {0, {F("a"), R("r")}, "a r", "g0"}), "a r");
  // Two days on, the same firing alert in g0 is queued again as a reminder; the resolved r is no
  // longer in the body.
  EXPECT_EQ(Queued(memory, {2 * kDay, {F("a")}, "", "g0"}), "a");  // a reminder
  EXPECT_EQ(Queued(memory, {4 * kDay, {F("a")}, "", "g0"}), "a");
  // The alert r, last seen resolved four days earlier, is gone; the firing a is kept because each
  // webhook carried it.
  EXPECT_EQ(memory.AlertCount(), 1u) << "the resolved one went after a day";
  // Three days later it is still known: a group met for the first time finds nothing new.
  EXPECT_EQ(Queued(memory, {7 * kDay, {F("a")}, "", "g1"}), "");
  // One that no webhook carried for longer than three days is new again.
  EXPECT_EQ(Queued(memory, {10 * kDay + 1, {F("a")}, "", "g2"}), "a");
  // After the gap only one group is still counted, so the earlier groups g0 and g1 are no longer
  // held.
  EXPECT_EQ(memory.GroupCount(), 1u);

  // Beyond the counts, those seen longest ago go first.
  const Seconds t = 12 * kDay;
  // Keys k0..k4 arrive one second apart, each in its own group g0..g4, so every one of them is new
  // and is queued.
  for (Seconds i = 0; i < 5; ++i) {
    std::string key = "k" + std::to_string(i);
    EXPECT_EQ(Queued(memory, {t + i, {F(key)}, key, "g" + std::to_string(i)}), key);
  }
  // With maxAlerts 3 only k2, k3 and k4 remain; a and the earliest keys are pushed out.
  EXPECT_EQ(memory.AlertCount(), 3u);
  // With maxGroups 2 only the two groups seen last, g3 and g4, remain.
  EXPECT_EQ(memory.GroupCount(), 2u);
  // k4 is still known in the known group g4, so nothing is queued.
  EXPECT_EQ(Queued(memory, {t + 10, {F("k4")}, "", "g4"}), "");
  // k2 is still among the three alerts kept, so even in g4 it is not new.
  EXPECT_EQ(Queued(memory, {t + 11, {F("k2")}, "", "g4"}), "");
  // k0 was dropped as the alert seen longest ago, so it counts as new again.
  EXPECT_EQ(Queued(memory, {t + 12, {F("k0")}, "", "g4"}), "k0");
}

TEST(OutboxAlertMemoryTest, TheFileKeepsTheMemoryAndADamagedOneIsSetAside) {
  TempDir dir;
  AlertMemoryLimits limits;
  {
    AlertMemory memory(limits);
    // The step's own expected-keys field is unused here; the result is compared directly.
    EXPECT_EQ(Queued(memory, {0, {F("a"), R("b")}, ""}), "a b");
    ASSERT_TRUE(SaveAlertMemory(dir.path(), memory));
  }
  struct stat info {};
  ASSERT_EQ(stat(dir.File(kAlertMemoryName).c_str(), &info), 0);
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  {
    auto loaded = LoadAlertMemory(dir.path(), limits);
    ASSERT_TRUE(loaded) << loaded.Reason();
    EXPECT_EQ(loaded->note, "");
    // Read back, it knows both alerts and the group's last notification.
    EXPECT_EQ(Queued(loaded->memory, {30, {F("a"), R("b")}, ""}), "");
    EXPECT_EQ(Queued(loaded->memory, {40, {F("a"), R("b"), F("c")}, ""}), "c");
    // Five hours on, a reminder carries the firing a and c but not the resolved b.
    EXPECT_EQ(Queued(loaded->memory, {5 * kHour, {F("a"), R("b"), F("c")}, ""}), "a c");
  }
  // No file: an empty memory.
  TempDir empty;
  // A missing file is not an error: it loads as an empty memory with no note.
  auto none = LoadAlertMemory(empty.path(), limits);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->memory.AlertCount(), 0u);
  EXPECT_EQ(none->note, "");

  // A memory of one alert entry, with the state and the time of its last sighting given.
  auto oneAlert = [](const std::string& state, const std::string& seen) {
    // The state and seen values are pasted in unquoted, so callers pass raw JSON: a quoted string
    // for a state, a number or a string for seen.
    return R"({"version":1,"alerts":[{"receiver":"r","key":"k","state":)" + state +
           R"(,"startsAt":"","seen":)" + seen + R"(}],"groups":[]})";
  };
  // Each text is rejected for one cause: empty, cut short, an array at the top, version 2, an
  // unknown state, seen as a string, and a group entry holding only receiver and group.
  const std::string damaged[] = {
      "",
      R"({"version":1,"alerts":[)",
      "[]",
      R"({"version":2,"alerts":[],"groups":[]})",
      oneAlert(R"("gone")", "1"),
      oneAlert(R"("firing")", R"("1")"),
      R"({"version":1,"alerts":[],"groups":[{"receiver":"r","group":"g"}]})",
  };
  // The same builder with a known state and a numeric seen parses, so each damaged entry fails on
  // its single change.
  ASSERT_TRUE(AlertMemory::Parse(oneAlert(R"("firing")", "1"), limits));
  for (const std::string& text : damaged) {
    EXPECT_FALSE(AlertMemory::Parse(text, limits)) << text;
    WriteFileBytes(dir.File(kAlertMemoryName), text);
    // Loading still succeeds on a damaged file: the memory starts empty and the note reports the
    // damage.
    auto loaded = LoadAlertMemory(dir.path(), limits);
    ASSERT_TRUE(loaded) << loaded.Reason();
    EXPECT_EQ(loaded->memory.AlertCount(), 0u);
    EXPECT_THAT(loaded->note, HasSubstr("is damaged"));
    // The damaged bytes are kept unchanged under the name with ".damaged" added, and the original
    // name no longer exists.
    EXPECT_EQ(ReadFileBytes(dir.File(std::string(kAlertMemoryName) + ".damaged")), text);
    EXPECT_NE(stat(dir.File(kAlertMemoryName).c_str(), &info), 0);
  }
}

TEST(OutboxAlertMemoryTest, AWebhooksAlertsAreKnownByFingerprintElseByTheirLabels) {
  auto config = ParseWebhookConfig(
      "template = {status} {alertname}\ngroup-interval = 2m\n"
      "[receiver oncall]\nphones = 79001234567, 79007654321\n");
  ASSERT_TRUE(config) << config.Reason();
  // "2m" is read as minutes, giving 120 seconds.
  EXPECT_EQ(config->memory.groupInterval, 120);
  nlohmann::json body = {{"version", "4"},
                         {"status", "resolved"},
                         {"receiver", "oncall"},
                         {"groupKey", "{}:{alertname=\"Load\"}"},
                         {"alerts",
                          {{{"fingerprint", "0123456789abcdef"},
                            {"status", "firing"},
                            {"startsAt", "2026-12-14T00:10:00.5Z"},
                            {"labels", {{"alertname", "Load"}, {"instance", "web1"}}}},
                           {{"labels", {{"instance", "web2"}, {"alertname", "Load"}}}},
                           {{"labels", {{"alertname", "Load"}, {"instance", "web2"}}}},
                           {{"labels", {{"alertname", "Load"}, {"instance", "web3"}}}},
                           {{"labels", {{"alertname", "Load"}}}, {"status", "firing"}}}}};
  auto webhook = ReadWebhook(body.dump(), *config);
  ASSERT_TRUE(webhook) << webhook.Reason();
  EXPECT_EQ(webhook->receiver, "oncall");
  EXPECT_EQ(webhook->groupKey, "{}:{alertname=\"Load\"}");
  const auto& alerts = webhook->alerts;
  ASSERT_EQ(alerts.size(), 5u);
  // A given fingerprint is used as the alert's key as it stands.
  EXPECT_EQ(alerts[0].sighting.key, "0123456789abcdef");
  EXPECT_EQ(alerts[0].sighting.state, AlertState::Firing);
  EXPECT_EQ(alerts[0].sighting.startsAt, "2026-12-14T00:10:00.5Z");
  // The template's {status} takes the alert's own "firing", not the body's "resolved".
  EXPECT_EQ(alerts[0].text, "firing Load");
  // Without a fingerprint: the same labels in any order are one alert, other labels another.
  EXPECT_THAT(alerts[1].sighting.key, ::testing::StartsWith("labels:"));
  // The second and third alerts list the same labels in a different order and share a key; a
  // different instance or a missing label gives another key.
  EXPECT_EQ(alerts[1].sighting.key, alerts[2].sighting.key);
  EXPECT_NE(alerts[1].sighting.key, alerts[3].sighting.key);
  EXPECT_NE(alerts[1].sighting.key, alerts[4].sighting.key);
  // An alert without its own status has the body's.
  EXPECT_EQ(alerts[1].sighting.state, AlertState::Resolved);
  EXPECT_EQ(alerts[4].sighting.state, AlertState::Firing);
  std::vector<Message> messages = AlertMessages(alerts[0], config->receivers.at("oncall"));
  // One message per phone of the receiver, in the order the phones are listed.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].phone, "79007654321");
  EXPECT_EQ(messages[1].text, "firing Load");

  // A group-interval that is not a duration rejects the whole config.
  EXPECT_FALSE(ParseWebhookConfig("group-interval = soon\n"));
}

}  // namespace
}  // namespace quorvel::outbox
