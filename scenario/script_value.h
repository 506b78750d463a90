#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quorvel {

// A value crossing the script engine boundary. Arguments are texts, booleans and 32-bit
// integers; a function's value may also be a fraction, null, an object or nothing.
struct ScriptNull {
  bool operator==(const ScriptNull&) const = default;
};
struct ScriptUndefined {
  bool operator==(const ScriptUndefined&) const = default;
};
// An object or array; text is what its conversion to a string gives in the engine.
struct ScriptObject {
  std::string text;
  bool operator==(const ScriptObject&) const = default;
};

using ScriptValue =
    std::variant<ScriptUndefined, ScriptNull, std::string, bool, int32_t, double, ScriptObject>;

// A function's value as text: a text unchanged, an integer in decimal, nothing as the empty
// text, a boolean as "true" / "false", a fraction in the shortest decimal form, an object as
// its string conversion. Null cannot be converted: raises quorvel::Error.
std::string ValueToText(const ScriptValue& value);

// Reads a text as a signed 32-bit integer: leading blanks, an optional sign, then decimal
// digits, or hexadecimal digits behind "$", "x" or "0x" (x in either case). Anything else,
// trailing blanks included, an empty text or a value out of range gives the default.
int32_t ReadInteger(const std::string& text, int32_t defaultValue);

}  // namespace quorvel
