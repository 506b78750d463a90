#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::record {

enum class OverwriteMode { kRefuse, kForce };

// What the recorder is asked to do. Texts are UTF-8.
struct RecordOptions {
  std::string url;
  std::string output;  // the send scenario's file, "NAME.jss"
  std::string phone;
  std::string message;
  std::string login;
  std::string password;
  std::optional<std::string> successText;
  OverwriteMode overwrite = OverwriteMode::kRefuse;
};

struct RecordCommandLine {
  enum class Action { kRecord, kUsage, kVersion, kWrong };
  Action action = Action::kRecord;
  RecordOptions options;
  std::string error;  // for kWrong
};

// Reads the parameters (parameter 0 is the program): -o NAME.jss, --phone P, --message M,
// --login L, --password W, --success TEXT (each also as --name=value), --force, -h/--help,
// --version, and the one address. Without -o the scenario is named after the address's host;
// without --phone and --message sample ones are taken.
RecordCommandLine ReadRecordCommandLine(const std::vector<std::string>& parameters);

// The sample phone and message shown when none are given.
inline constexpr char kSamplePhone[] = "+79001234567";
inline constexpr char kSampleMessage[] = "Проверка quorvel-record";

const char* RecordUsageText();

// The display a visible window needs: the variable that names one ("DISPLAY" or
// "WAYLAND_DISPLAY"), empty when neither is set.
std::string DisplayVariable();

}  // namespace quorvel::record
