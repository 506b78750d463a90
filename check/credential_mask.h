#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/secret_mask.h"

namespace quorvel::check {

// Hides the stored login and password in a text that a scenario made from them: each
// occurrence, as it is and as encodeURIComponent writes it, becomes "<login>" or "<password>";
// one of four or more characters also in every form the run log's mask finds (the other
// encoding, any percent-encoding, '+' for blanks). The credentials of Authorization lines
// become "<credentials>".
class CredentialMask {
 public:
  CredentialMask(const std::string& login, const std::string& password);
  std::string operator()(const std::string& text) const;
  // Each of the texts masked.
  std::vector<std::string> operator()(const std::vector<std::string>& texts) const;
  // The value of a header line as the report shows it: a credentials header's is hidden whole.
  std::string HeaderValue(const std::string& name, const std::string& value) const;

 private:
  SecretMask secrets_{"<credentials>"};
  std::vector<std::pair<std::string, std::string>> replacements_;
};

}  // namespace quorvel::check
