#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quorvel {

// The kind of a stored value, numbered as the registry numbers its value types so that a
// settings file keeps every value's kind. Kinds other than these three are kept as they are.
enum class ValueKind : uint32_t { Text = 1, Binary = 3, Dword = 4 };

struct StoredValue {
  ValueKind kind = ValueKind::Text;
  std::string data;  // the exact bytes: 81 for texts and passwords, 4 for "WAIT"
  bool operator==(const StoredValue&) const = default;
};

// Value names compare without regard to ASCII case, as the registry compares them.
struct ValueNameLess {
  bool operator()(const std::string& a, const std::string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      char x = Lower(a[i]);
      char y = Lower(b[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
  }
  static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
};
using StoredValues = std::map<std::string, StoredValue, ValueNameLess>;

// The per-user store of the settings that are given only once (scenario folder, log file,
// logins, passwords, run time limit).
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // Stores one value in place of an earlier one of the same name; the other values stay.
  // Throws Error with a message fit to show the user when nothing could be stored (the store
  // is damaged, read-only, or cannot be written); then the store is left as it was.
  virtual void SetValue(const std::string& name, const StoredValue& value) = 0;

  // Every stored value. Empty optional when the store cannot be opened (it does not exist
  // or cannot be read). Throws Error with a message fit to show when the store is damaged.
  virtual std::optional<StoredValues> ReadValues() = 0;
};

}  // namespace quorvel
