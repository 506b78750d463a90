#include "check/credential_mask.h"

#include <algorithm>

#include "support/base/text_utils.h"
#include "support/percent_encoding.h"

namespace quorvel::check {

CredentialMask::CredentialMask(const std::string& login, const std::string& password) {
  // The longer first, so that one that contains the other is hidden whole; the password wins.
  std::vector<std::pair<std::string, std::string>> secrets;
  if (!password.empty()) secrets.emplace_back(password, "<password>");
  if (!login.empty()) secrets.emplace_back(login, "<login>");
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [secret, shown] : secrets) {
    secrets_.Add(secret, shown);
    replacements_.emplace_back(secret, shown);
    std::string encoded = PercentEncode(secret, kUriComponentUnreserved);
    if (encoded != secret) replacements_.emplace_back(encoded, shown);
  }
}

std::string CredentialMask::operator()(const std::string& text) const {
  // The check runs with the user's stored settings, so its report, which people paste into
  // questions and bug reports, hides them as the run log does.
  std::string out = secrets_.Apply(text);
  for (const auto& [secret, shown] : replacements_) out = ReplaceAll(out, secret, shown);
  return out;
}

std::string CredentialMask::HeaderValue(const std::string& name, const std::string& value) const {
  return (*this)(IsCredentialsHeader(name) ? MaskCredentialsValue(value, "<credentials>") : value);
}

std::vector<std::string> CredentialMask::operator()(const std::vector<std::string>& texts) const {
  std::vector<std::string> masked;
  masked.reserve(texts.size());
  for (const std::string& text : texts) masked.push_back((*this)(text));
  return masked;
}

}  // namespace quorvel::check
