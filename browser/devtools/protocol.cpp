/*
 * Frames and decodes the messages of the browser's debugging protocol carried over a pipe.
 * Received bytes collect in a buffer that TakeCompleteMessages cuts at each NUL. Each piece goes
 * through ReplaceLoneSurrogateEscapes before ParseMessage reads it as a reply or an event, so a
 * lone surrogate from page text cannot make the JSON parser reject the whole message.
 * SerializeCommand builds outgoing commands, and the Base64 pair converts the protocol's binary
 * fields.
 */
#include "browser/devtools/protocol.h"

#include <cctype>

namespace quorvel::devtools {

std::vector<std::string> TakeCompleteMessages(std::string& buffer) {
  std::vector<std::string> messages;
  size_t start = 0;
  for (;;) {
    size_t end = buffer.find('\0', start);
    if (end == std::string::npos) break;
    // Empty pieces between adjacent NULs are dropped: "a\0\0b" yields just "a" and leaves "b" in
    // the buffer for the next read.
    if (end > start) messages.emplace_back(buffer, start, end - start);
    start = end + 1;
  }
  // A single erase at the end, instead of one per message, shifts the unread tail only once.
  buffer.erase(0, start);
  return messages;
}

namespace {

// Reads exactly four hex digits starting at at, in either case, so "00e9" gives 0xE9. It returns
// false when fewer than four bytes remain or when any byte is not a hex digit.
bool ReadHex4(std::string_view s, size_t at, unsigned& value) {
  if (at + 4 > s.size()) return false;
  value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ReplaceLoneSurrogateEscapes(std::string_view json) {
  if (json.find("\\u") == std::string_view::npos) return std::string(json);
  std::string out;
  out.reserve(json.size());
  size_t i = 0;
  while (i < json.size()) {
    char c = json[i];
    // A backslash that is the last byte is copied as is.
    if (c != '\\' || i + 1 >= json.size()) {
      out += c;
      ++i;
      continue;
    }
    if (json[i + 1] != 'u') {
      // Any other escape is copied whole so that "\\u" is not mistaken for an escape.
      out.append(json.substr(i, 2));
      i += 2;
      continue;
    }
    unsigned unit = 0;
    if (!ReadHex4(json, i + 2, unit)) {
      out.append(json.substr(i, 2));
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (i + 12 <= json.size() && json[i + 6] == '\\' && json[i + 7] == 'u' &&
          ReadHex4(json, i + 8, low) && low >= 0xDC00 && low <= 0xDFFF) {
        out.append(json.substr(i, 12));
        i += 12;
        continue;
      }
      out += "\\ufffd";
      i += 6;
      continue;
    }
    // A low surrogate reached here had no high one before it, because a valid pair is consumed
    // whole above.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
    } else {
      out.append(json.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

Message ParseMessage(std::string_view text) {
  Message message;
  // Parsing without exceptions means that malformed text gives a discarded value, and the message
  // stays Invalid instead of throwing.
  nlohmann::json j = nlohmann::json::parse(ReplaceLoneSurrogateEscapes(text), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return message;
  if (auto it = j.find("sessionId"); it != j.end() && it->is_string()) {
    message.sessionId = it->get<std::string>();
  }
  // An integer id makes the message a reply even when a method is present too, so only messages
  // without one are checked as events.
  if (auto it = j.find("id"); it != j.end() && it->is_number_integer()) {
    message.kind = Message::Kind::Reply;
    message.id = it->get<long long>();
    if (auto error = j.find("error"); error != j.end()) {
      std::string text = "protocol error";
      if (error->is_object()) {
        // Any part of the error may have an unexpected type; only texts are taken.
        if (auto message = error->find("message");
            message != error->end() && message->is_string()) {
          text = message->get<std::string>();
        }
        if (auto data = error->find("data"); data != error->end() && data->is_string()) {
          text += ": " + data->get<std::string>();
        }
      }
      message.errorMessage = text;
    } else if (auto result = j.find("result"); result != j.end()) {
      message.result = std::move(*result);
    } else {
      // A reply without a result gets an empty object rather than null, as does an event without
      // params.
      message.result = nlohmann::json::object();
    }
    return message;
  }
  if (auto it = j.find("method"); it != j.end() && it->is_string()) {
    message.kind = Message::Kind::Event;
    message.method = it->get<std::string>();
    if (auto params = j.find("params"); params != j.end()) {
      message.result = std::move(*params);
    } else {
      message.result = nlohmann::json::object();
    }
  }
  return message;
}

std::string SerializeCommand(long long id, const std::string& method, const nlohmann::json& params,
                             const std::string& sessionId) {
  nlohmann::json j = {{"id", id}, {"method", method}};
  if (!params.is_null()) j["params"] = params;
  if (!sessionId.empty()) j["sessionId"] = sessionId;
  // The replace handler writes invalid UTF-8 in strings as U+FFFD instead of letting dump throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Whole three-byte groups are encoded first, and the loop stops with 0, 1 or 2 bytes left, which
  // get padding. For "Ma", the two-byte branch packs 0x4D6100 and writes "TWE=".
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned n = 0;
  int bits = 0;
  // Accepts both the standard and the URL-safe alphabet and skips every other byte. Only n's low
  // bits are ever read, so the unsigned wrap-around of the shift does no harm. "TWE=" decodes to
  // "Ma", and the two leftover bits at the end are dropped.
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+' || c == '-') {
      v = 62;
    } else if (c == '/' || c == '_') {
      v = 63;
    } else {
      continue;  // padding and line breaks
    }
    n = (n << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((n >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace quorvel::devtools
