#pragma once

#include <vector>

namespace quorvel::testing {

// Ports on 127.0.0.1 that nobody listens on now: the system picks them for sockets that are
// closed once all are picked, so that no two are the same. For servers that take their ports
// from a configuration written before they start (Kannel, Alertmanager and its receiver). A
// port that could not be picked is 0.
std::vector<int> FreePorts(int count);

}  // namespace quorvel::testing
