#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::devtools {

// One message of the browser's debugging protocol, as the pipe delivers it. A reply carries
// the id of the command it answers and either a result or an error; an event carries a
// method name and parameters; both may name the session (page, frame) they belong to.
// clang-tidy reports the implicit move of any struct with an nlohmann::json member as throwing
// (a struct holding nothing else is reported too), although the json move constructor is
// declared noexcept; the report is about the library's code, not about this struct.
struct Message {  // NOLINT(bugprone-exception-escape)
  enum class Kind { Reply, Event, Invalid };
  Kind kind = Kind::Invalid;
  long long id = 0;
  std::string method;
  std::string sessionId;
  nlohmann::json result;                    // reply result or event params
  std::optional<std::string> errorMessage;  // reply error, UTF-8
};

// Takes the complete NUL-terminated messages off the front of a buffer of received bytes and
// leaves an incomplete tail in it.
std::vector<std::string> TakeCompleteMessages(std::string& buffer);

// The browser escapes lone UTF-16 surrogates in strings (a page can hold any UTF-16 text),
// which strict JSON parsers reject; each lone surrogate escape becomes U+FFFD.
std::string ReplaceLoneSurrogateEscapes(std::string_view json);

// Parses one message; Kind::Invalid when it is neither a reply nor an event.
Message ParseMessage(std::string_view text);

// The text of one command, ready to be written with a NUL after it.
std::string SerializeCommand(long long id, const std::string& method, const nlohmann::json& params,
                             const std::string& sessionId);

// Base64 as the protocol uses it for binary fields.
std::string Base64Encode(std::string_view bytes);
std::string Base64Decode(std::string_view text);

}  // namespace quorvel::devtools
