/*
 * Passes the arguments after the program's name to the outbox's Main.
 */
#include <clocale>
#include <string>
#include <vector>

#include "outbox/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quorvel::outbox::Main(args);
}
