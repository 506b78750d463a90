// Feeds arbitrary bytes to the settings file reader. Whatever it accepts must write back to a
// file that reads as the same values, and reading the run's settings from it must not fail.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "run/settings_file.h"
#include "run/stored_settings.h"
#include "support/text_codec.h"
#include "tests/fakes/fake_settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  SettingsFileParse parse = ParseSettingsFile(text);
  if (!parse.ok) {
    if (parse.problem.empty() || parse.line < 1) std::abort();
    return 0;
  }
  std::string written = FormatSettingsFile(parse.values);
  SettingsFileParse again = ParseSettingsFile(written);
  if (!again.ok || !(again.values == parse.values)) std::abort();
  if (FormatSettingsFile(again.values) != written) std::abort();

  testing::FakeSettingsStore store;
  store.values = parse.values;
  StoredSettingsReadout readout = ReadStoredSettings(store, true);
  // At most 81 stored Windows-1251 bytes, each one character of the UTF-8 text read back.
  if (Utf16Length(readout.values.logFile) > 81 || Utf16Length(readout.values.password) > 81) {
    std::abort();
  }
  return 0;
}
