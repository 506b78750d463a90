#include "scenario/script_value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "support/base/text_utils.h"
#include "support/error.h"

namespace quorvel {
namespace {

// Formats a number the way the script engine's own string conversion does, so that a
// scenario sees the same text in the program as in its own code: the shortest digits that
// read back as the same number, plain decimal notation for exponents from -7 to 20 and
// "1.5e+21" / "1e-7" otherwise.
std::string NumberToText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";  // Negative zero too.

  std::string sign = value < 0 ? "-" : "";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific);
  std::string scientific(buffer, ec == std::errc() ? end : buffer);
  // scientific is "d[.ddd]e[+-]xx": collect the digits and the decimal exponent.
  size_t e = scientific.find('e');
  std::string digits;
  for (size_t i = 0; i < e; ++i) {
    if (scientific[i] != '.') digits.push_back(scientific[i]);
  }
  int exponent = std::atoi(scientific.c_str() + e + 1);
  int k = static_cast<int>(digits.size());
  int n = exponent + 1;  // The position of the decimal point relative to the digits.

  if (k <= n && n <= 21) return sign + digits + std::string(n - k, '0');
  if (0 < n && n <= 21) return sign + digits.substr(0, n) + "." + digits.substr(n);
  if (-6 < n && n <= 0) return sign + "0." + std::string(-n, '0') + digits;
  std::string mantissa = digits.substr(0, 1);
  if (k > 1) mantissa += "." + digits.substr(1);
  int shown = n - 1;
  return sign + mantissa + "e" + (shown < 0 ? "-" : "+") + std::to_string(std::abs(shown));
}

}  // namespace

std::string ValueToText(const ScriptValue& value) {
  struct Visitor {
    std::string operator()(const ScriptUndefined&) const { return ""; }
    std::string operator()(const ScriptNull&) const {
      throw Error("A null value cannot be converted to text.");
    }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(bool flag) const { return flag ? "true" : "false"; }
    std::string operator()(int32_t number) const { return std::to_string(number); }
    std::string operator()(double number) const { return NumberToText(number); }
    std::string operator()(const ScriptObject& object) const { return object.text; }
  };
  return std::visit(Visitor{}, value);
}

int32_t ReadInteger(const std::string& text, int32_t defaultValue) {
  return ParseInteger(text).value_or(defaultValue);
}

}  // namespace quorvel
