#pragma once

#include <string>
#include <vector>

namespace quorvel {

// The parameters with which the program acted as an automation server on its first platform.
// There is no object broker here, so registering and unregistering have nothing to do.
enum class ServerParameter {
  kNone,
  kRegister,    // REGSERVER
  kUnregister,  // UNREGSERVER
  kAutomation,  // AUTOMATION: a start by the object broker
  kEmbedding,   // EMBEDDING: likewise
};

// Classifies one parameter: the name led by "-" or "/", in any letter case ("-regserver",
// "/RegServer"). Anything else, "--regserver" and "regserver" included, is kNone.
ServerParameter ClassifyServerParameter(const std::string& parameter);

// True when the parameters (the ones after the program name) contain REGSERVER or UNREGSERVER:
// such a run registers or unregisters and ends at once with status 0, before anything else.
// AUTOMATION and EMBEDDING do not make such a run.
bool IsServerRegistrationCommand(const std::vector<std::string>& args);

}  // namespace quorvel
