/*
 * Turns Alertmanager webhook bodies into outbox messages and reads the listener's configuration.
 * ParseWebhookConfig builds a WebhookConfig from its line-based text, with ApplyReceiverKey
 * handling the keys inside a receiver section. ReadWebhook parses one JSON body against that
 * configuration, keying each alert by its fingerprint or by LabelsKey, and builds its text with
 * FillTemplate, which asks Lookup for each name. CheckWebhookSize, AlertMessages and
 * MessagesFromWebhook then look the body's receiver up with at(), so they need a Webhook that
 * ReadWebhook accepted under the same configuration.
 */
#include "outbox/webhook.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "outbox/commands.h"
#include "support/base/text_utils.h"

namespace quorvel::outbox {
namespace {

// Splits on commas and trims each piece, dropping pieces left empty: "a, ,b," gives "a" and "b".
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (!Trim(part).empty()) parts.push_back(Trim(part));
  return parts;
}

// Returns false both for a key it does not know and for a bad value, and the parser reports both
// as the same error.
bool ApplyReceiverKey(Receiver& receiver, const std::string& key, const std::string& value) {
  if (key == "phones") {
    // Phones are appended, so two "phones" lines in one section add up. A phone that
    // NormalizePhone rejects fails the whole line.
    for (const std::string& phone : Split(value)) {
      auto normal = NormalizePhone(phone);
      if (!normal) return false;
      receiver.phones.push_back(*normal);
    }
    // An empty value such as "phones =" yields no phones and counts as bad.
    return !receiver.phones.empty();
  }
  if (key == "scenario") {
    // The same names send takes: a configuration cannot name a script outside the scenario
    // folder either, and a bad one is told when the listener starts, not at every alert.
    receiver.scenarios = Split(value);
    return std::all_of(receiver.scenarios.begin(), receiver.scenarios.end(),
                       [](const std::string& name) { return bool(CheckScenarioName(name)); });
  }
  if (key == "as-typed" || key == "all-pieces") {
    // Only the exact words "yes" and "no" are taken; "true" or "Yes" fail.
    if (value != "yes" && value != "no") return false;
    (key == "as-typed" ? receiver.asTyped : receiver.allPieces) = value == "yes";
    return true;
  }
  return false;
}

// Gives "" when the value is not an object, or the key is missing or not a string, so callers
// never need to check types.
std::string StringAt(const nlohmann::json& object, const std::string& key) {
  if (!object.is_object()) return "";
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

std::string Lookup(const std::string& name, const nlohmann::json& alert, const std::string& status,
                   const std::string& receiver) {
  // The fallback must live as long as the references bound to it below, which end with this call.
  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& labels = alert.contains("labels") ? alert["labels"] : empty;
  const nlohmann::json& notes = alert.contains("annotations") ? alert["annotations"] : empty;
  if (name == "status") {
    // An alert's own status wins over the group's; a template sees the group status only when the
    // alert has none.
    std::string own = StringAt(alert, "status");
    return own.empty() ? status : own;
  }
  if (name == "receiver") return receiver;
  if (name == "alertname" || name == "instance" || name == "severity" || name == "job")
    return StringAt(labels, name);
  if (name == "summary" || name == "description") return StringAt(notes, name);
  // 6 and 11 are the lengths of "label:" and "annotation:", so "{label:team}" looks up the label
  // "team".
  if (name.starts_with("label:")) return StringAt(labels, name.substr(6));
  if (name.starts_with("annotation:")) return StringAt(notes, name.substr(11));
  return "";
}

// Alertmanager's own fingerprint is a hash of the sorted labels; this one is made the same
// way (64-bit FNV-1a over each name and value, each ended by a zero byte) and marked apart, so
// that it never passes for one of Alertmanager's.
std::string LabelsKey(const nlohmann::json& alert) {
  std::uint64_t hash = 14695981039346656037ULL;
  auto add = [&hash](const std::string& text) {
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    hash = (hash ^ 0) * 1099511628211ULL;
  };
  if (alert.contains("labels") && alert["labels"].is_object()) {
    // The library keeps an object's keys sorted: the labels come in the order of their names,
    // whatever their order in the body.
    for (const auto& [name, value] : alert["labels"].items()) {
      add(name);
      // A value that is not a string is hashed as its JSON text, so the number 5 and the string
      // "5" give different keys.
      add(value.is_string() ? value.get<std::string>() : value.dump());
    }
  }
  // Sixteen hex digits and the terminating zero byte.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("labels:") + text;
}

}  // namespace

ErrorOr<WebhookConfig> ParseWebhookConfig(const std::string& text) {
  using Result = ErrorOr<WebhookConfig>;
  WebhookConfig config;
  Receiver* current = nullptr;
  std::istringstream in(text);
  // Blank lines and comment lines are counted too, so "line N" matches the line of the file as
  // shown in an editor.
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    std::string where = "line " + std::to_string(number) + ": ";
    // The name is what lies between "[receiver " (10 characters) and the closing bracket, trimmed.
    if (line.starts_with("[receiver ") && line.ends_with("]")) {
      std::string name = Trim(line.substr(10, line.size() - 11));
      // A repeated section name reopens the same receiver instead of making a new one.
      current = &config.receivers[name];
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      return Result::Failure(where + "not \"key = value\" nor \"[receiver NAME]\"");
    }
    std::string key = Trim(line.substr(0, equals)), value = Trim(line.substr(equals + 1));
    // Global settings are only taken before the first section. After it, "template" and the other
    // global keys fall through to ApplyReceiverKey and fail as unknown.
    if (current == nullptr && key == "template") {
      config.textTemplate = value;
    } else if (current == nullptr && key == "group-interval") {
      if (!ParseDuration(value, config.memory.groupInterval)) {
        return Result::Failure(where + "not a time: \"" + value + "\" (90, 90s, 15m, 2h, 1d)");
      }
    } else if (current == nullptr && (key == "max-alerts" || key == "max-messages")) {
      // At most 9 digits, so stoul never overflows: "999999999" passes, "1000000000" fails, and so
      // does "0".
      if (value.empty() || value.size() > 9 ||
          value.find_first_not_of("0123456789") != std::string::npos || std::stoul(value) == 0) {
        return Result::Failure(where + "not a positive number: \"" + value + "\"");
      }
      (key == "max-alerts" ? config.maxAlerts : config.maxMessages) = std::stoul(value);
    } else if (current == nullptr && key == "token") {
      if (value.empty()) return Result::Failure(where + "an empty token");
      config.token = value;
    } else if (current == nullptr || !ApplyReceiverKey(*current, key, value)) {
      return Result::Failure(where + "unknown or bad setting \"" + key + "\"");
    }
  }
  // Checked only after every line has been read, since a section's phones may come on any of its
  // lines.
  for (const auto& [name, receiver] : config.receivers) {
    if (receiver.phones.empty()) return Result::Failure("receiver " + name + " has no phones");
  }
  return config;
}

// A "{" with no "}" after it is copied as it stands. The text between braces is passed whole, so
// "{a{b}" asks Lookup for "a{b" and becomes empty.
std::string FillTemplate(const std::string& pattern, const nlohmann::json& alert,
                         const std::string& groupStatus, const std::string& receiver) {
  std::string out;
  for (size_t at = 0; at < pattern.size();) {
    size_t close = pattern[at] == '{' ? pattern.find('}', at) : std::string::npos;
    if (close == std::string::npos) {
      out.push_back(pattern[at++]);
      continue;
    }
    out += Lookup(pattern.substr(at + 1, close - at - 1), alert, groupStatus, receiver);
    at = close + 1;
  }
  std::string joined;
  // Only spaces are joined; tabs stay. With no instance, "[firing] Load {instance}: x" gives
  // "[firing] Load : x". Leading and trailing spaces go too.
  for (char c : out)
    if (!(c == ' ' && (joined.empty() || joined.back() == ' '))) joined.push_back(c);
  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  return joined;
}

ErrorOr<Webhook> ReadWebhook(const std::string& body, const WebhookConfig& config) {
  using Result = ErrorOr<Webhook>;
  // Parses without exceptions; a malformed body comes back as a discarded value.
  nlohmann::json data = nlohmann::json::parse(body, nullptr, false);
  if (data.is_discarded() || !data.is_object()) {
    return Result::Failure("the body is not a JSON object");
  }
  // The version must be the string "4"; the number 4 fails.
  if (StringAt(data, "version") != "4" || !data.contains("alerts") || !data["alerts"].is_array()) {
    return Result::Failure("not a version 4 webhook with an \"alerts\" list");
  }
  Webhook webhook;
  webhook.receiver = StringAt(data, "receiver");
  // The body's receiver must match a section name exactly. A body with no receiver key matches
  // only a section named with the empty string.
  if (!config.receivers.contains(webhook.receiver)) {
    return Result::Failure("no receiver \"" + webhook.receiver + "\" in the configuration");
  }
  webhook.groupKey = StringAt(data, "groupKey");
  std::string groupStatus = StringAt(data, "status");
  for (const nlohmann::json& alert : data["alerts"]) {
    if (!alert.is_object()) return Result::Failure("an alert that is not an object");
    WebhookAlert taken;
    taken.sighting.key = StringAt(alert, "fingerprint");
    // An empty fingerprint counts as none, so the labels hash is used.
    if (taken.sighting.key.empty()) taken.sighting.key = LabelsKey(alert);
    std::string status = StringAt(alert, "status");
    if (status.empty()) status = groupStatus;
    taken.sighting.state = status == "resolved" ? AlertState::Resolved : AlertState::Firing;
    taken.sighting.startsAt = StringAt(alert, "startsAt");
    taken.text = FillTemplate(config.textTemplate, alert, groupStatus, webhook.receiver);
    // A template that fills in to nothing still gives a non-empty message text.
    if (taken.text.empty()) taken.text = "alert";
    webhook.alerts.push_back(std::move(taken));
  }
  return webhook;
}

ErrorOr<void> CheckWebhookSize(const Webhook& webhook, const WebhookConfig& config) {
  size_t alerts = webhook.alerts.size();
  if (alerts > config.maxAlerts) {
    return ErrorOr<void>::Failure(std::to_string(alerts) + " alerts in one body, more than " +
                                  "max-alerts (" + std::to_string(config.maxAlerts) + ")");
  }
  // Counts as if every alert changed: 60 alerts to a receiver with 10 phones count as 600, which
  // fails the default limit of 500.
  size_t messages = alerts * config.receivers.at(webhook.receiver).phones.size();
  if (messages > config.maxMessages) {
    return ErrorOr<void>::Failure("up to " + std::to_string(messages) +
                                  " messages from one body, more than max-messages (" +
                                  std::to_string(config.maxMessages) + ")");
  }
  return {};
}

std::vector<Message> AlertMessages(const WebhookAlert& alert, const Receiver& receiver) {
  std::vector<Message> messages;
  // One message per phone, in the order the phones were configured, each carrying the receiver's
  // scenarios and flags.
  for (const std::string& phone : receiver.phones) {
    Message message;
    message.phone = phone;
    message.scenarios = receiver.scenarios;
    message.asTyped = receiver.asTyped;
    message.allPieces = receiver.allPieces;
    message.text = alert.text;
    messages.push_back(message);
  }
  return messages;
}

ErrorOr<std::vector<Message>> MessagesFromWebhook(const std::string& body,
                                                  const WebhookConfig& config) {
  ErrorOr<Webhook> webhook = ReadWebhook(body, config);
  if (!webhook) return ErrorOr<std::vector<Message>>::Failure(webhook.Reason());
  std::vector<Message> messages;
  // Messages come grouped by alert, with every phone of the first alert before any of the second.
  for (const WebhookAlert& alert : webhook->alerts) {
    std::vector<Message> more = AlertMessages(alert, config.receivers.at(webhook->receiver));
    messages.insert(messages.end(), more.begin(), more.end());
  }
  return messages;
}

}  // namespace quorvel::outbox
