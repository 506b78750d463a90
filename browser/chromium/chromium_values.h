#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "support/text_codec.h"

namespace quorvel::chromium {

// The program's texts and the protocol's are UTF-8.

// A text as a script literal for a page-side call.
inline std::string JsLiteral(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A string member of a reply in the program's encoding; empty when it is missing.
inline std::string Text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace quorvel::chromium
