// Feeds arbitrary masks and pages to the search for the code picture's address. An invalid
// mask must be reported as an error and nothing else; a found address must be the home
// followed by a piece of the page.

#include <cstdint>
#include <string>

#include "browser/match_pattern.h"
#include "fuzz/fuzz_support.h"
#include "root/code_request.h"
#include "support/error.h"

using quorvel::fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  fuzzing::InputReader input(data, size);
  std::string home = input.Text();
  std::string mask = input.Text();
  std::string page = input.Rest();

  static MatchPattern matcher;
  std::optional<std::string> address;
  try {
    address = PictureAddress(matcher, home, mask, page);
  } catch (const Error& error) {
    Check(std::string(error.what()).rfind("Invalid regular expression", 0) == 0 ||
          std::string(error.what()).rfind("Regular expression match failed", 0) == 0);
    return 0;
  }
  if (!address) return 0;
  Check(address->compare(0, home.size(), home) == 0);
  // The page goes through UTF-8 for the matcher; only the one undefined byte changes.
  if (page.find('\x98') == std::string::npos) {
    Check(page.find(address->substr(home.size())) != std::string::npos);
  }
  // The same search again gives the same address.
  Check(PictureAddress(matcher, home, mask, page) == address);
  return 0;
}
