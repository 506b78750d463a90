#include "run/process_parameters.h"

#include <string_view>

#include "support/text_codec.h"

namespace quorvel {

std::vector<std::string> ParametersFromArgv(int argc, const char* const* argv) {
  std::vector<std::string> parameters;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) break;
    std::string_view argument(argv[i]);
    // Parameter 0 is the program path even when it is empty; later empty arguments are dropped,
    // because a parameter is never empty where the command line grammar comes from.
    if (argument.empty() && i > 0) continue;
    parameters.push_back(UserTextToUtf8(argument));
  }
  if (parameters.empty()) parameters.emplace_back();
  return parameters;
}

}  // namespace quorvel
