#pragma once

#include <functional>
#include <string>
#include <vector>

#include "run/run_context.h"
#include "run/settings_store.h"
#include "run/stored_layouts.h"
#include "support/message_boxes.h"

namespace quorvel {

// What reading the switches needs from outside: the settings store, the message boxes, the
// check for an existing folder and the filler of scrambled values.
struct CommandLineServices {
  SettingsStore& store;
  MessageBoxes& boxes;
  std::function<bool(const std::string&)> directoryExists;
  FillerSource filler;
};

// Reads the switches from parameter 1 on and sets the run settings; switches that store a
// setting store it the moment they are read. Returns the position of the phone: the phone is
// that parameter when it exists, and the message begins after it. The caller has checked that
// there are at least two parameters after parameter 0.
size_t ReadSwitches(const std::vector<std::string>& parameters, RunSettings& settings,
                    CommandLineServices& services);

// The parameters with the values of the password switches (-P, -PP) masked as the log's
// "Password:" entry masks them, whatever their length, for the log's "Command Line:" entry. The
// switches are read as ReadSwitches reads them: a "-P" that is the value of another switch, or
// that stands after the phone, is no password switch.
std::vector<std::string> WithPasswordsMasked(const std::vector<std::string>& parameters);

// What a command line asks of the program besides a run, by the conventions of the command line.
enum class ConventionalRequest {
  kNone,     // a run as the grammar reads it
  kHelp,     // --help: the usage text on standard output, status 0
  kVersion,  // --version: the program's name and version on standard output, status 0
};

// Whether the parameter in the phone's place, as the switches are walked, is exactly "--help" or
// "--version" (so "quorvel --help" and "quorvel -J mts --version" ask, "quorvel -U --help ..."
// does not). Reads the switches without storing anything.
ConventionalRequest ConventionalRequestOf(const std::vector<std::string>& parameters);

// The parameters, as typed, that the walk over the switches skips as no switch it knows ("-X",
// "/xy"), in their order. The caller has checked that there are at least two parameters.
std::vector<std::string> UnknownSwitches(const std::vector<std::string>& parameters);

// Sets the phone (or the no-phone setting) from the position ReadSwitches returned.
void TakePhone(const std::vector<std::string>& parameters, size_t phonePosition,
               RunSettings& settings);

// True when a directory of that name exists.
bool DirectoryExists(const std::string& path);

}  // namespace quorvel
