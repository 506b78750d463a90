/*
 * Reads every stored value once and turns each known name into its run setting through the
 * matching layout, recording in the readout's flags which values were found.
 */
#include "run/stored_settings.h"

#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel {
namespace {

const StoredValue* Find(const StoredValues& values, const char* name, size_t bufferSize) {
  auto it = values.find(name);
  // Names match without regard to case; the value's kind is not checked, only its size.
  if (it == values.end() || it->second.data.size() > bufferSize) return nullptr;
  return &it->second;
}

}  // namespace

StoredSettingsReadout ReadStoredSettings(SettingsStore& store, bool proxyFlag) {
  StoredSettingsReadout readout;
  std::optional<StoredValues> values;
  try {
    values = store.ReadValues();
  } catch (const Error& damaged) {
    readout.problem = damaged.what();
  }
  if (!values) return readout;
  readout.keyOpened = true;

  // The stored texts are Windows-1251; the program works in UTF-8.
  StoredSettings& run = readout.values;
  if (auto* v = Find(*values, kLogFileValue, kLayoutSize))
    run.logFile = Cp1251ToUtf8(ReadTextLayout(v->data));
  if (auto* v = Find(*values, kPathValue, kLayoutSize)) {
    run.scenarioDirectory = Cp1251ToUtf8(ReadTextLayout(v->data));
  }
  if (auto* v = Find(*values, kLoginValue, kLayoutSize))
    run.login = Cp1251ToUtf8(ReadTextLayout(v->data));
  if (auto* v = Find(*values, kPasswordValue, kLayoutSize)) {
    run.password = Cp1251ToUtf8(ReadScrambledLayout(v->data));
    // The flag is set even when the stored password reads back empty.
    readout.passwordRead = true;
  }
  // A number shorter than its 4 bytes is not a number; it counts as missing.
  if (auto* v = Find(*values, kWaitValue, 4); v != nullptr && v->data.size() == 4) {
    run.runTimeLimitSeconds = ReadNumberLayout(v->data);
    readout.waitRead = true;
  }
  // Without the switch the proxy values stay unread and their flag stays false even when they are
  // stored.
  if (proxyFlag) {
    if (auto* v = Find(*values, kProxyUserValue, kLayoutSize)) {
      run.proxyUser = Cp1251ToUtf8(ReadTextLayout(v->data));
    }
    if (auto* v = Find(*values, kProxyPasswordValue, kLayoutSize)) {
      run.proxyPassword = Cp1251ToUtf8(ReadScrambledLayout(v->data));
      readout.proxyPasswordRead = true;
    }
  }
  return readout;
}

}  // namespace quorvel
