// Feeds arbitrary values of a scenario's functions to their conversion to text and arbitrary
// texts to the integer reading, and checks the round trips: an integer reads back from its
// text, a number's text reads back as the same number, and the integer reading agrees with a
// plain reference reading.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "scenario/script_value.h"
#include "support/error.h"

using quorvel::fuzzing::Check;

namespace {

// A reference reading of the integer syntax, written for clarity rather than speed.
std::optional<int64_t> ReferenceInteger(const std::string& text) {
  // Only blanks lead a number: a tab in front makes the text no number.
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  int base = 10;
  if (text.compare(i, 1, "$") == 0 || text.compare(i, 1, "x") == 0 ||
      text.compare(i, 1, "X") == 0) {
    base = 16;
    i += 1;
  } else if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  }
  std::string digits = text.substr(i);
  if (digits.empty()) return std::nullopt;
  const std::string allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.find_first_not_of(allowed) != std::string::npos) return std::nullopt;
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  if (digits.size() - first > 12) return std::nullopt;  // far beyond 32 bits
  int64_t magnitude = std::stoll(digits.substr(first), nullptr, base);
  int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  fuzzing::InputReader input(data, size);
  uint8_t kind = input.Byte();
  std::string text = input.Rest();

  // The text itself as an answer, read as an integer.
  int32_t fallback = static_cast<int32_t>(text.size()) - 7;
  std::optional<int64_t> reference = ReferenceInteger(text);
  int32_t read = ReadInteger(text, fallback);
  Check(read == (reference ? static_cast<int32_t>(*reference) : fallback));
  Check(ValueToText(ScriptValue{text}) == text);
  Check(ValueToText(ScriptValue{ScriptObject{text}}) == text);

  // The leading bytes as a number of the engine.
  unsigned char raw[8] = {};
  std::copy_n(text.begin(), std::min(text.size(), sizeof raw), raw);
  ScriptValue value;
  switch (kind % 5) {
    case 0: {
      int32_t number;
      std::memcpy(&number, raw, sizeof number);
      value = number;
      break;
    }
    case 1: {
      double number;
      std::memcpy(&number, raw, sizeof number);
      value = number;
      break;
    }
    case 2:
      value = kind >= 128;
      break;
    case 3:
      value = ScriptUndefined{};
      break;
    default:
      value = ScriptNull{};
      break;
  }
  std::string converted;
  try {
    converted = ValueToText(value);
  } catch (const Error&) {
    Check(std::holds_alternative<ScriptNull>(value));
    return 0;
  }
  Check(!std::holds_alternative<ScriptNull>(value));
  if (auto* number = std::get_if<int32_t>(&value)) {
    Check(ReadInteger(converted, *number == 0 ? 1 : 0) == *number);
  } else if (auto* number = std::get_if<double>(&value)) {
    if (std::isnan(*number)) {
      Check(converted == "NaN");
    } else {
      // The shortest text that reads back as the same number, in the engine's notation.
      Check(std::strtod(converted.c_str(), nullptr) == *number || std::isinf(*number));
      Check(converted.find_first_not_of("0123456789.e+-") == std::string::npos ||
            std::isinf(*number));
      if (*number == std::trunc(*number) && std::fabs(*number) < 2147483648.0) {
        Check(ReadInteger(converted, 7) == static_cast<int32_t>(*number) ||
              (*number == 0 && converted == "0"));
      }
    }
  }
  return 0;
}
