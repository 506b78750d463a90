/*
 * Flushes every C output stream, then exits without atexit handlers.
 */
#include "app/process_exit.h"

#include <cstdio>
#include <cstdlib>

namespace quorvel {

void EndProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status & 0xFF);
}

}  // namespace quorvel
