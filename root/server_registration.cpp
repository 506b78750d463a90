/*
 * Recognizes the switches of an automation-server start. A parameter of at least two characters
 * led by "-" or "/" is compared, ignoring letter case, against four names.
 * IsServerRegistrationCommand reports whether any parameter is a register or unregister switch.
 */
#include "root/server_registration.h"

#include <strings.h>

#include <algorithm>

namespace quorvel {

ServerParameter ClassifyServerParameter(const std::string& parameter) {
  // A lone "-" or "/" is too short to name a switch.
  if (parameter.size() < 2 || (parameter[0] != '-' && parameter[0] != '/')) {
    return ServerParameter::kNone;
  }
  const char* name = parameter.c_str() + 1;
  // A name with a zero byte inside is no switch, whatever its first part says.
  if (parameter.find('\0') != std::string::npos) return ServerParameter::kNone;
  // The whole rest must match, so "-regserverx" is kNone.
  if (strcasecmp(name, "regserver") == 0) return ServerParameter::kRegister;
  if (strcasecmp(name, "unregserver") == 0) return ServerParameter::kUnregister;
  if (strcasecmp(name, "automation") == 0) return ServerParameter::kAutomation;
  if (strcasecmp(name, "embedding") == 0) return ServerParameter::kEmbedding;
  return ServerParameter::kNone;
}

bool IsServerRegistrationCommand(const std::vector<std::string>& args) {
  return std::ranges::any_of(args, [](const std::string& arg) {
    ServerParameter kind = ClassifyServerParameter(arg);
    return kind == ServerParameter::kRegister || kind == ServerParameter::kUnregister;
  });
}

}  // namespace quorvel
