#include "app/command_line.h"

#include <sys/stat.h>

#include <string_view>

#include "run/stored_settings.h"
#include "support/base/text_utils.h"
#include "support/error.h"
#include "support/secret_mask.h"
#include "support/text_codec.h"

namespace quorvel {
namespace {

// Shows a message of the front end unless quiet mode has been switched on by now.
void Report(CommandLineServices& services, const RunSettings& settings, const std::string& text) {
  if (!settings.quiet) services.boxes.Show(text, MessageIcon::Error);
}

void Store(CommandLineServices& services, const RunSettings& settings, const char* name,
           const StoredValue& value) {
  try {
    services.store.SetValue(name, value);
  } catch (const Error& failure) {
    Report(services, settings, failure.what());
  }
}

// The stored settings hold Windows-1251 texts. A text or password must fit the 81-byte layout
// whole and in that encoding; one that does not is refused rather than cut or changed, since a
// cut password or path, or one with a "?" in place of a letter, would silently be wrong on
// every later run. The bytes to store, or nullopt when the value was refused (and said so).
std::optional<std::string> StorableText(CommandLineServices& services, const RunSettings& settings,
                                        const std::string& typed, const std::string& argument) {
  EncodedText stored = EncodeInCharset(argument, "windows-1251");
  if (stored.failure) {
    Report(services, settings,
           "Значение ключа " + typed + " содержит символ «" + stored.missingCharacter +
               "», которого нет в кодировке Windows-1251, и не сохранено.");
    return std::nullopt;
  }
  if (stored.bytes.size() > kMaxStoredTextLength || stored.bytes.find('\0') != std::string::npos) {
    Report(services, settings, "Значение ключа " + typed + " длиннее 80 символов и не сохранено.");
    return std::nullopt;
  }
  return stored.bytes;
}

void StoreText(CommandLineServices& services, const RunSettings& settings, const char* name,
               const std::string& typed, const std::string& argument) {
  std::optional<std::string> stored = StorableText(services, settings, typed, argument);
  if (stored) Store(services, settings, name, {ValueKind::Text, TextLayout(*stored)});
}

void StoreScrambled(CommandLineServices& services, const RunSettings& settings, const char* name,
                    const std::string& typed, const std::string& argument) {
  std::optional<std::string> stored = StorableText(services, settings, typed, argument);
  if (stored) {
    Store(services, settings, name, {ValueKind::Binary, ScrambledLayout(*stored, services.filler)});
  }
}

void StoreScenarioDirectory(CommandLineServices& services, const RunSettings& settings,
                            const std::string& typed, std::string argument) {
  // Trailing separators go, but the root folder keeps its one: "/" names a folder, "" none.
  while (argument.size() > 1 && argument.back() == '/') argument.pop_back();
  if (argument.empty() || !services.directoryExists(argument)) {
    Report(services, settings, std::string("Отсутствует директорий: ") + argument);
    return;
  }
  StoreText(services, settings, kPathValue, typed, argument);
}

// What a switch is handed when it is read: the run's settings, the services that store, the
// switch as typed (for the texts that name it) and its value (empty for a switch without one).
struct SwitchUse {
  RunSettings& settings;
  CommandLineServices& services;
  const std::string& typed;
  const std::string& value;
};

enum class SwitchValue { None, NextParameter };
enum class SwitchSecret { Shown, Masked };

// One switch of the command line: its name after "-" or "/" in lower case, whether it takes the
// next parameter as its value, whether the log masks that value, and what reading it does.
struct SwitchRule {
  std::string_view name;
  SwitchValue value;
  SwitchSecret secret;
  void (*apply)(const SwitchUse& use);
};

// Every switch the program knows, in the one table that both reading the switches and masking
// the log's copy of the command line walk.
constexpr SwitchRule kSwitches[] = {
    {"q", SwitchValue::None, SwitchSecret::Shown,
     [](const SwitchUse& use) { use.settings.quiet = true; }},
    {"v", SwitchValue::None, SwitchSecret::Shown,
     [](const SwitchUse& use) { use.settings.visibleWindow = true; }},
    {"d", SwitchValue::None, SwitchSecret::Shown,
     [](const SwitchUse& use) { use.settings.debugMode = true; }},
    {"m", SwitchValue::NextParameter, SwitchSecret::Shown,
     [](const SwitchUse& use) {
       use.settings.markFlag = true;
       use.settings.mark = use.value;
     }},
    {"t", SwitchValue::None, SwitchSecret::Shown,
     [](const SwitchUse& use) { use.settings.noTransliteration = true; }},
    {"b", SwitchValue::None, SwitchSecret::Shown,
     [](const SwitchUse& use) { use.settings.splitLongMessages = true; }},
    {"h", SwitchValue::None, SwitchSecret::Shown,
     [](const SwitchUse& use) { use.settings.help = true; }},
    {"l", SwitchValue::None, SwitchSecret::Shown,
     [](const SwitchUse& use) { use.settings.resultLogging = true; }},
    {"j", SwitchValue::NextParameter, SwitchSecret::Shown,
     [](const SwitchUse& use) { use.settings.scenarioNames.push_back(use.value); }},
    {"s", SwitchValue::NextParameter, SwitchSecret::Shown,
     [](const SwitchUse& use) {
       StoreScenarioDirectory(use.services, use.settings, use.typed, use.value);
     }},
    {"w", SwitchValue::NextParameter, SwitchSecret::Shown,
     [](const SwitchUse& use) {
       Store(use.services, use.settings, kWaitValue,
             {ValueKind::Dword, NumberLayout(ParseWaitArgument(use.value))});
     }},
    {"u", SwitchValue::NextParameter, SwitchSecret::Shown,
     [](const SwitchUse& use) {
       StoreText(use.services, use.settings, kLoginValue, use.typed, use.value);
     }},
    {"p", SwitchValue::NextParameter, SwitchSecret::Masked,
     [](const SwitchUse& use) {
       StoreScrambled(use.services, use.settings, kPasswordValue, use.typed, use.value);
     }},
    {"f", SwitchValue::NextParameter, SwitchSecret::Shown,
     [](const SwitchUse& use) {
       use.settings.proxyFlag = true;
       use.settings.proxyAddress = use.value;
     }},
    {"dm", SwitchValue::None, SwitchSecret::Shown,
     [](const SwitchUse& use) { use.settings.debugMessages = true; }},
    {"hu", SwitchValue::None, SwitchSecret::Shown,
     [](const SwitchUse& use) { use.settings.hangUp = true; }},
    {"lf", SwitchValue::NextParameter, SwitchSecret::Shown,
     [](const SwitchUse& use) {
       StoreText(use.services, use.settings, kLogFileValue, use.typed, use.value);
     }},
    {"up", SwitchValue::NextParameter, SwitchSecret::Shown,
     [](const SwitchUse& use) {
       StoreText(use.services, use.settings, kProxyUserValue, use.typed, use.value);
     }},
    {"pp", SwitchValue::NextParameter, SwitchSecret::Masked,
     [](const SwitchUse& use) {
       StoreScrambled(use.services, use.settings, kProxyPasswordValue, use.typed, use.value);
     }},
};

// Walks the switches from parameter 1 on as the command line's grammar has them and calls
// visit(rule, switchPosition, valuePosition) for each: rule is null for a two- or
// three-character parameter that is no switch of the table (skipped, taking no value), and
// valuePosition equals switchPosition for a switch without a value. A switch with a value takes
// the next parameter, which exists because the walk stops before the last parameter. Returns
// the position of the first parameter that is not a switch: the phone's.
template <typename Visit>
size_t WalkSwitches(const std::vector<std::string>& parameters, Visit visit) {
  const size_t count = parameters.size() - 1;  // N: the last parameter's position
  size_t p = 1;
  while (p < count) {
    std::string lowered = AsciiLower(parameters[p]);
    if (lowered.size() < 2) {
      ++p;
      continue;
    }
    if (lowered[0] != '-' && lowered[0] != '/') break;
    if (lowered.size() >= 4) break;
    std::string_view name = std::string_view(lowered).substr(1);
    const SwitchRule* rule = nullptr;
    for (const SwitchRule& candidate : kSwitches) {
      if (candidate.name == name) rule = &candidate;
    }
    size_t at = p;
    if (rule != nullptr && rule->value == SwitchValue::NextParameter) ++p;
    visit(rule, at, p);
    ++p;
  }
  return p;
}

}  // namespace

size_t ReadSwitches(const std::vector<std::string>& parameters, RunSettings& settings,
                    CommandLineServices& services) {
  static const std::string kNoValue;
  return WalkSwitches(parameters, [&](const SwitchRule* rule, size_t at, size_t valueAt) {
    if (rule == nullptr) return;
    const std::string& value = valueAt == at ? kNoValue : parameters[valueAt];
    rule->apply({settings, services, parameters[at], value});
  });
}

std::vector<std::string> WithPasswordsMasked(const std::vector<std::string>& parameters) {
  std::vector<std::string> shown = parameters;
  if (parameters.empty()) return shown;
  WalkSwitches(parameters, [&](const SwitchRule* rule, size_t /*at*/, size_t valueAt) {
    if (rule != nullptr && rule->secret == SwitchSecret::Masked) {
      shown[valueAt] = MaskedPassword(parameters[valueAt]);
    }
  });
  return shown;
}

ConventionalRequest ConventionalRequestOf(const std::vector<std::string>& parameters) {
  if (parameters.size() < 2) return ConventionalRequest::kNone;
  size_t phone = WalkSwitches(parameters, [](const SwitchRule*, size_t, size_t) {});
  if (phone >= parameters.size()) return ConventionalRequest::kNone;
  if (parameters[phone] == "--help") return ConventionalRequest::kHelp;
  if (parameters[phone] == "--version") return ConventionalRequest::kVersion;
  return ConventionalRequest::kNone;
}

std::vector<std::string> UnknownSwitches(const std::vector<std::string>& parameters) {
  std::vector<std::string> unknown;
  if (parameters.size() < 2) return unknown;
  WalkSwitches(parameters, [&](const SwitchRule* rule, size_t at, size_t /*valueAt*/) {
    if (rule == nullptr) unknown.push_back(parameters[at]);
  });
  return unknown;
}

void TakePhone(const std::vector<std::string>& parameters, size_t phonePosition,
               RunSettings& settings) {
  if (phonePosition < parameters.size()) {
    settings.phone = parameters[phonePosition];
    settings.noPhone = false;
  } else {
    settings.phone.clear();
    settings.noPhone = true;
  }
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace quorvel
