#pragma once

#include <string>
#include <vector>

namespace quorvel {

// The process's parameters as the program reads them: UTF-8 texts (arguments in Windows-1251
// are converted), parameter 0 the program path, empty arguments dropped.
std::vector<std::string> ParametersFromArgv(int argc, const char* const* argv);

}  // namespace quorvel
