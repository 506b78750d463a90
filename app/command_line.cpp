#include "app/command_line.h"

#include <sys/stat.h>

#include <set>

#include "run/stored_settings.h"
#include "support/error.h"
#include "support/secret_mask.h"
#include "support/text_codec.h"
#include "support/text_utils.h"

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

}  // namespace

size_t ReadSwitches(const std::vector<std::string>& parameters, RunSettings& settings,
                    CommandLineServices& services) {
  const size_t count = parameters.size() - 1;  // N: the last parameter's position
  size_t p = 1;
  while (p < count) {
    const std::string& typed = parameters[p];
    std::string lowered = AsciiLower(typed);
    if (lowered.size() < 2) {
      ++p;
      continue;
    }
    if (lowered[0] != '-' && lowered[0] != '/') break;
    if (lowered.size() >= 4) break;
    // A switch with an argument takes the next parameter as typed; since p < N, it exists.
    auto argument = [&]() -> const std::string& { return parameters[++p]; };
    std::string name = lowered.substr(1);
    if (name == "q") {
      settings.quiet = true;
    } else if (name == "v") {
      settings.visibleWindow = true;
    } else if (name == "d") {
      settings.debugMode = true;
    } else if (name == "m") {
      settings.markFlag = true;
      settings.mark = argument();
    } else if (name == "t") {
      settings.noTransliteration = true;
    } else if (name == "b") {
      settings.splitLongMessages = true;
    } else if (name == "h") {
      settings.help = true;
    } else if (name == "l") {
      settings.resultLogging = true;
    } else if (name == "j") {
      settings.scenarioNames.push_back(argument());
    } else if (name == "s") {
      StoreScenarioDirectory(services, settings, typed, argument());
    } else if (name == "w") {
      Store(services, settings, kWaitValue,
            {ValueKind::Dword, NumberLayout(ParseWaitArgument(argument()))});
    } else if (name == "u") {
      StoreText(services, settings, kLoginValue, typed, argument());
    } else if (name == "p") {
      StoreScrambled(services, settings, kPasswordValue, typed, argument());
    } else if (name == "f") {
      settings.proxyFlag = true;
      settings.proxyAddress = argument();
    } else if (name == "dm") {
      settings.debugMessages = true;
    } else if (name == "hu") {
      settings.hangUp = true;
    } else if (name == "lf") {
      StoreText(services, settings, kLogFileValue, typed, argument());
    } else if (name == "up") {
      StoreText(services, settings, kProxyUserValue, typed, argument());
    } else if (name == "pp") {
      StoreScrambled(services, settings, kProxyPasswordValue, typed, argument());
    }
    // Any other two- or three-character parameter is skipped and takes no argument.
    ++p;
  }
  return p;
}

std::vector<std::string> WithPasswordsMasked(const std::vector<std::string>& parameters) {
  // The switches that take the next parameter as their value, as ReadSwitches has them.
  static const std::set<std::string> kWithValue = {"m", "j", "s",  "w",  "u",
                                                   "p", "f", "lf", "up", "pp"};
  std::vector<std::string> shown = parameters;
  if (parameters.empty()) return shown;
  const size_t count = parameters.size() - 1;
  size_t p = 1;
  while (p < count) {
    std::string lowered = AsciiLower(parameters[p]);
    if (lowered.size() < 2) {
      ++p;
      continue;
    }
    if (lowered[0] != '-' && lowered[0] != '/') break;
    if (lowered.size() >= 4) break;
    std::string name = lowered.substr(1);
    if (kWithValue.contains(name)) {
      ++p;
      if (name == "p" || name == "pp") shown[p] = MaskedPassword(parameters[p]);
    }
    ++p;
  }
  return shown;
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
