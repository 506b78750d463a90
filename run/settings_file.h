#pragma once

#include <string>
#include <string_view>

#include "run/settings_store.h"

namespace quorvel {

// The settings file is the text of a registry export in plain ASCII:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Halvik\QUORVEL]
//   "PATH"=hex(1):2f,68,6f,6d,65,00,...
//   "Pass"=hex:3a,f1,...
//   "WAIT"=dword:000000b4
//
// so that every value keeps its kind and its exact bytes.

extern const char kSettingsKeyPath[];  // HKEY_CURRENT_USER\Software\Halvik\QUORVEL

// What reading the file found: the values, or why the text is not a settings file.
struct SettingsFileParse {
  bool ok = false;
  StoredValues values;
  std::string problem;  // ASCII, for the message that reports a damaged file
  int line = 0;         // the line the problem was found on, from 1
};

// Reads the text of a settings file. Values of other keys are not the program's and make the
// file count as damaged, so that rewriting it never drops them.
SettingsFileParse ParseSettingsFile(std::string_view text);

// The text of a settings file holding these values (CR LF line ends, as an export has them).
std::string FormatSettingsFile(const StoredValues& values);

}  // namespace quorvel
