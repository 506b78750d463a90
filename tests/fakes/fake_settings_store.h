#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/settings_store.h"
#include "support/error.h"

namespace quorvel::testing {

// A settings store in memory that records every value stored, in order.
class FakeSettingsStore : public SettingsStore {
 public:
  struct Write {
    std::string name;
    StoredValue value;
  };
  std::vector<Write> writes;
  StoredValues values;
  bool opens = true;   // false: reading finds no store
  std::string damage;  // not empty: reading and storing fail with this message

  void SetValue(const std::string& name, const StoredValue& value) override {
    if (!damage.empty()) throw Error(damage);
    writes.push_back({name, value});
    values[name] = value;
  }
  std::optional<StoredValues> ReadValues() override {
    if (!damage.empty()) throw Error(damage);
    if (!opens) return std::nullopt;
    return values;
  }
};

}  // namespace quorvel::testing
