#pragma once

#include <sys/types.h>

#include <string>

namespace quorvel::testing {

// A virtual X server of the test's own, on a display number the server picks itself so that
// tests running side by side never share one. It ends with the object, and with the test
// process should that die first.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Ends the server now rather than with the object.
  void Stop();

  // ":<number>", or empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace quorvel::testing
