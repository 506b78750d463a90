#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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
struct WebhookConfig {
  std::string textTemplate = "[{status}] {alertname} {instance}: {summary}";
  std::map<std::string, Receiver> receivers;
};

// Reads the configuration; fails with the line and what is wrong with it.
ErrorOr<WebhookConfig> ParseWebhookConfig(const std::string& text);

// The template with {status}, {receiver}, {alertname}, {instance}, {severity} (labels),
// {summary}, {description} (annotations), {label:NAME} and {annotation:NAME} filled in from
// one alert; a name the alert lacks becomes empty, and blanks left doubled are joined.
std::string FillTemplate(const std::string& pattern, const nlohmann::json& alert,
                         const std::string& groupStatus, const std::string& receiver);

// The messages of one webhook body: one per alert and phone. On a body that is not a
// version 4 webhook of a configured receiver, fails and says why.
ErrorOr<std::vector<Message>> MessagesFromWebhook(const std::string& body,
                                                  const WebhookConfig& config);

}  // namespace quorvel::outbox
