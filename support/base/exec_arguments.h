#pragma once

#include <string>
#include <vector>

namespace quorvel {

// The argument or environment array that execv and its kin take: a pointer to each text of
// `texts`, then a null pointer. The pointers stay valid while `texts` lives unchanged. It is
// built before a fork, because the child may make only async-signal-safe calls.
std::vector<char*> ExecPointers(std::vector<std::string>& texts);

}  // namespace quorvel
