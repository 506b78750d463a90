#pragma once

#include <stdexcept>
#include <string>

#include "support/location_tags.h"

namespace quorvel {

// The failure of an operation. Operations raise it and the boundary that owns the failure
// (a send, a navigation, the page text and so on) catches it and reports its message.
// The message is UTF-8 text like every other text inside the program.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Builds the text of a failure report that names its place: "QUORVEL(<tag>) " and the message.
inline std::string TaggedText(LocationTag tag, const std::string& message) {
  return "QUORVEL(" + std::to_string(static_cast<int>(tag)) + ") " + message;
}

}  // namespace quorvel
