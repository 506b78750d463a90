#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/message_boxes.h"

namespace quorvel {

// A secret shorter than this many characters is not searched for in a text: it would match
// innocent text such as the digits of a phone number.
inline constexpr size_t kSearchedSecretLength = 4;

// The first two characters of a password and a smile: enough to tell which one is stored. A
// password of two characters or fewer is thus shown whole, as the log's "Password:" line has
// always shown it.
std::string MaskedPassword(const std::string& password);

// What stands in place of the credentials of an Authorization or Proxy-Authorization line.
inline constexpr char kMaskedCredentials[] = "... :)";

// Hides secrets in a text that is about to be shown or written: each secret of
// kSearchedSecretLength or more characters wherever it appears, as given, in the other of the
// two encodings a text can be held in (UTF-8 and Windows-1251), and percent-encoded as an
// address or a form body carries it (upper- or lower-case hex, '+' for a blank, any mix of
// encoded and plain bytes); and the whole credentials value of every Authorization and
// Proxy-Authorization header line, which a scenario builds (Basic: base64 of "user:password")
// where no search for the secret could find it. Works on byte strings, so the text may be
// UTF-8 or Windows-1251.
class SecretMask {
 public:
  // What stands in place of the credentials of an Authorization line.
  explicit SecretMask(std::string credentialsShown = kMaskedCredentials)
      : credentialsShown_(std::move(credentialsShown)) {}

  // Adds a secret and what stands in its place; an empty or short secret is left out.
  void Add(const std::string& secret, const std::string& shown);
  // Adds a password, shown as MaskedPassword shows it.
  void AddPassword(const std::string& password) { Add(password, MaskedPassword(password)); }

  std::string Apply(std::string_view text) const;

 private:
  struct Form {
    std::string bytes;  // the secret in one encoding, not percent-encoded
    std::string shown;
  };
  // Longest first, so that a secret that begins another is not found inside the longer one.
  std::vector<Form> forms_;
  std::string credentialsShown_;
};

// The whole credentials value (after the authentication scheme, when there is one) of every
// Authorization or Proxy-Authorization header line in the text becomes `shown`.
std::string MaskAuthorizationLines(std::string_view text,
                                   std::string_view shown = kMaskedCredentials);

// The value of an Authorization header with its credentials (all but the authentication
// scheme, when there is one) replaced by `shown`.
std::string MaskCredentialsValue(std::string_view value,
                                 std::string_view shown = kMaskedCredentials);

// Whether a header name is one whose value is credentials.
bool IsCredentialsHeader(std::string_view name);

}  // namespace quorvel
