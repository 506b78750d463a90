/*
 * Asks the system for count distinct free loopback ports by binding each socket to port 0 and
 * reading back the port it was given. Every socket stays open until all are picked, so no port
 * repeats; a socket that fails gives port 0.
 */
#include "tests/testing/free_ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::testing {

std::vector<int> FreePorts(int count) {
  std::vector<int> sockets, ports;
  for (int i = 0; i < count; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    sockets.push_back(fd);
    ports.push_back(port);
  }
  for (int fd : sockets) {
    if (fd >= 0) close(fd);
  }
  return ports;
}

}  // namespace quorvel::testing
