#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "outbox/alert_memory.h"
#include "outbox/message.h"

namespace quorvel::outbox {

// Who gets the alerts of one receiver, and how.
struct Receiver {
  std::vector<std::string> phones;
  std::vector<std::string> scenarios;
  bool asTyped = false;
  bool allPieces = false;
};

// The configuration of listen, a small text file:
//
//   # the text of each message; {name} is replaced (see FillTemplate)
//   template = [{status}] {alertname} {instance}: {summary}
//   [receiver oncall]
//   phones = +79001234567, +79007654321
//   scenario = demo_post
//   as-typed = yes
//
// and, for the memory of what was queued (see AlertMemoryLimits), the group_interval of
// Alertmanager's routes to this listener:
//
//   group-interval = 5m
//
// and what one body may bring, and the token every request must carry (needed to listen
// beyond loopback):
//
//   max-alerts = 100
//   max-messages = 500
//   token = a-long-random-text
struct WebhookConfig {
  std::string textTemplate = "[{status}] {alertname} {instance}: {summary}";
  std::map<std::string, Receiver> receivers;
  AlertMemoryLimits memory;
  size_t maxAlerts = 100;
  size_t maxMessages = 500;
  std::string token;
};

// Reads the configuration; fails with the line and what is wrong with it.
ErrorOr<WebhookConfig> ParseWebhookConfig(const std::string& text);

// The template with {status}, {receiver}, {alertname}, {instance}, {severity} (labels),
// {summary}, {description} (annotations), {label:NAME} and {annotation:NAME} filled in from
// one alert; a name the alert lacks becomes empty, and blanks left doubled are joined.
std::string FillTemplate(const std::string& pattern, const nlohmann::json& alert,
                         const std::string& groupStatus, const std::string& receiver);

// One alert of a webhook: who it is, in which state, and the text of its messages.
struct WebhookAlert {
  AlertSighting sighting;
  std::string text;
};

// What the listener takes from one webhook body.
struct Webhook {
  std::string receiver;
  std::string groupKey;  // Alertmanager's key of the group; empty when the body has none
  std::vector<WebhookAlert> alerts;
};

// Reads one webhook body. An alert is known by its "fingerprint"; without one (a body not
// written by Alertmanager) by a hash of its labels, which is what Alertmanager's fingerprint
// is made from. Its state is its "status", else the body's; anything but "resolved" is firing.
// On a body that is not a version 4 webhook of a configured receiver, fails and says why.
ErrorOr<Webhook> ReadWebhook(const std::string& body, const WebhookConfig& config);

// Whether one webhook stays within the configuration's max-alerts and max-messages (each alert
// counted with a message to every phone of its receiver, as if every alert changed); fails
// with which it passes.
ErrorOr<void> CheckWebhookSize(const Webhook& webhook, const WebhookConfig& config);

// The messages of one alert: one per phone of the receiver.
std::vector<Message> AlertMessages(const WebhookAlert& alert, const Receiver& receiver);

// The messages of every alert of one webhook body, as ReadWebhook and AlertMessages make them.
ErrorOr<std::vector<Message>> MessagesFromWebhook(const std::string& body,
                                                  const WebhookConfig& config);

}  // namespace quorvel::outbox
