#pragma once

#include <string>

namespace quorvel {

// The user's home folder: $HOME when it is an absolute path, otherwise the home folder of the
// user's entry in the password database (monitoring systems and cron run programs with next
// to no environment). Empty when neither gives one.
std::string HomeFolder();

// The program's per-user configuration folder, ${XDG_CONFIG_HOME:-$HOME/.config}/quorvel. A
// relative XDG_CONFIG_HOME is ignored, as the XDG rules say; the home folder is HomeFolder().
// Every file the program keeps for its user (the stored settings, the code dialog's settings)
// lives here, so every part of the program finds the same folder.
std::string ProgramConfigFolder();

}  // namespace quorvel
