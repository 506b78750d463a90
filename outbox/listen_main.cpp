// quorvel-outbox-listen: the webhook receiver, a program of its own so that the long-lived
// process that faces the network is apart from the quick commands. quorvel-outbox listen runs
// it with the same arguments.

#include <string>
#include <vector>

#include "outbox/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  quorvel::outbox::CommonOptions common;
  return quorvel::outbox::ReceiveWebhooks(args, common);
}
