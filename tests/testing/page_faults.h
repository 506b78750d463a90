#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/testing/processes.h"

namespace quorvel::testing {

// A port of 127.0.0.1 that nothing listens on: bound, read and let go.
inline int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(s);
  // Without a port of its own the test cannot say which port nobody listens on.
  if (!bound) std::abort();
  return ntohs(address.sin_port);
}

// Kills every page process (renderer) of the browsers whose command line holds `marker` (the
// runs' own folder): the page crashes as it would on its own. Returns how many it killed.
inline int KillRenderers(const std::string& marker) {
  std::vector<ProcessEntry> processes = ListProcesses();
  std::vector<int> browsers;
  for (const ProcessEntry& p : processes) {
    if (p.commandLine.find(marker) != std::string::npos) browsers.push_back(p.pid);
  }
  auto descends = [&processes, &browsers](int pid) {
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
      for (int browser : browsers) {
        if (pid == browser) return true;
      }
      int parent = 0;
      for (const ProcessEntry& p : processes) {
        if (p.pid == pid) parent = p.parent;
      }
      pid = parent;
    }
    return false;
  };
  int killed = 0;
  for (const ProcessEntry& p : processes) {
    if (p.commandLine.find("--type=renderer") != std::string::npos && descends(p.parent)) {
      kill(p.pid, SIGKILL);
      ++killed;
    }
  }
  return killed;
}

}  // namespace quorvel::testing
