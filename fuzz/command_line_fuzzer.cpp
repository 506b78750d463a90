// Feeds arbitrary command lines (arguments separated by zero bytes) through the reading of the
// switches, the phone and the message, and checks what must always hold.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "run/message.h"
#include "run/process_parameters.h"
#include "run/stored_layouts.h"
#include "run/stored_settings.h"
#include "support/text_codec.h"
#include "support/transliteration.h"
#include "tests/fakes/fake_message_boxes.h"
#include "tests/fakes/fake_settings_store.h"

namespace {

// abort makes a broken property end the run as a crash the fuzzer records.
void Check(bool condition) {
  if (!condition) std::abort();
}

void FixedFiller(uint8_t* bytes, size_t count) {
  // A fixed pattern in place of random bytes keeps each input's run repeatable: 0, 37, 74, …
  // modulo 255.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 37 % 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  std::vector<std::string> storage = {"quorvel"};
  std::string current;
  // Each zero byte ends one argument after the program name. "-x\0+7900" gives {"quorvel", "-x",
  // "+7900"}, and a trailing zero adds an empty last argument.
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      storage.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  storage.push_back(current);
  std::vector<const char*> argv;
  argv.reserve(storage.size() + 1);
  for (const auto& s : storage) argv.push_back(s.c_str());
  argv.push_back(nullptr);

  std::vector<std::string> parameters =
      ParametersFromArgv(static_cast<int>(storage.size()), argv.data());
  Check(!parameters.empty());
  // ParametersFromArgv must keep the program name and must return no empty parameter after it.
  for (size_t i = 1; i < parameters.size(); ++i) Check(!parameters[i].empty());
  // With fewer than three parameters the switch and phone steps are skipped.
  if (parameters.size() < 3) return 0;

  testing::FakeSettingsStore store;
  testing::FakeMessageBoxes boxes;
  RunSettings settings;
  // The predicate is true for strings of even length, which makes its answer depend on the input.
  CommandLineServices services{store, boxes, [](const std::string& d) { return d.size() % 2 == 0; },
                               FixedFiller};
  size_t p = ReadSwitches(parameters, settings, services);
  TakePhone(parameters, p, settings);
  // The position returned must stay inside the parameters. noPhone must be set exactly when no
  // parameter is left at that position.
  Check(p >= 1 && p <= parameters.size());
  Check(settings.noPhone == (p >= parameters.size()));

  // Every stored value must have its fixed size: 4 bytes for a DWORD, kLayoutSize for anything
  // else.
  for (const auto& write : store.writes) {
    if (write.value.kind == ValueKind::Dword) {
      Check(write.value.data.size() == 4);
    } else {
      Check(write.value.data.size() == kLayoutSize);
    }
  }
  StoredSettingsReadout readout = ReadStoredSettings(store, true);
  Check(readout.keyOpened);
  if (auto it = store.values.find(kPasswordValue); it != store.values.end()) {
    // A stored password is Windows-1251 on disk and UTF-8 when read back.
    std::optional<std::string> stored = Utf8ToCp1251(readout.values.password);
    Check(stored && stored->size() <= kMaxStoredTextLength);
    // Scrambling the stored password and reading it back must return the same bytes.
    Check(ReadScrambledLayout(ScrambledLayout(*stored, FixedFiller)) == *stored);
  }

  std::string message;
  if (p + 1 < parameters.size()) {
    // An "=" after the phone makes the message come from the file named next.
    if (parameters[p + 1] == "=") {
      message = MessageFileName(parameters, p + 2);
      message = MessageFromFileBytes(message);
    } else {
      message = JoinMessageWords(parameters, p + 1);
      // Joined message words always end in a blank.
      Check(!message.empty() && message.back() == ' ');
    }
  }
  Transliterator transliterator;
  transliterator.SetOriginal(message);
  // A Russian letter becomes one to four Latin letters; nothing else changes.
  Check(Utf16Length(transliterator.Converted()) >= Utf16Length(message));
  return 0;
}
