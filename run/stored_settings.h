#pragma once

#include <cstdint>
#include <string>

#include "run/run_context.h"
#include "run/settings_store.h"
#include "run/stored_layouts.h"

namespace quorvel {

// The names under which the settings are stored.
inline constexpr char kPathValue[] = "PATH";
inline constexpr char kLogFileValue[] = "LOGFILE";
inline constexpr char kLoginValue[] = "LOGIN";
inline constexpr char kPasswordValue[] = "Pass";
inline constexpr char kProxyUserValue[] = "ProxyUser";
inline constexpr char kProxyPasswordValue[] = "ProxyPass";
inline constexpr char kWaitValue[] = "WAIT";

// The run time limit when none is stored.
inline constexpr int32_t kDefaultRunTimeLimitSeconds = 180;

// What reading the stored settings back found. The flags decide which diagnostics a debug run
// writes.
struct StoredSettingsReadout {
  StoredSettings values;
  bool keyOpened = false;          // the store exists and could be read
  bool passwordRead = false;       // "Pass" was read
  bool waitRead = false;           // "WAIT" was read
  bool proxyPasswordRead = false;  // "ProxyPass" was read (only with the proxy switch)
  std::string problem;             // why a damaged store was not read; empty otherwise
};

// Reads every stored setting once. A missing value, a value larger than its buffer (81 bytes,
// 4 for "WAIT") or a store that cannot be opened leaves the run value empty (180 for "WAIT").
// The proxy user and password are read only when the proxy switch was given.
StoredSettingsReadout ReadStoredSettings(SettingsStore& store, bool proxyFlag);

}  // namespace quorvel
