#include "support/secret_mask.h"

#include <algorithm>
#include <cctype>

#include "support/base/text_utils.h"
#include "support/text_codec.h"

namespace quorvel {
namespace {

constexpr std::string_view kAuthorization = "authorization";

// Characters, not bytes: a UTF-8 letter outside ASCII takes two or more bytes.
size_t CharacterCount(const std::string& text) {
  if (!IsUtf8WithNonAscii(text)) return text.size();
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Where a match of the secret's bytes that begins at `at` ends, or npos. Each byte of the
// secret may stand in the text as itself, as %XX in either case of hex, and a blank as '+'.
size_t MatchEnd(std::string_view text, size_t at, const std::string& secret) {
  size_t j = at;
  for (char wanted : secret) {
    if (j >= text.size()) return std::string_view::npos;
    if (text[j] == '%' && j + 2 < text.size()) {
      int high = HexDigit(text[j + 1]);
      int low = HexDigit(text[j + 2]);
      if (high >= 0 && low >= 0 && static_cast<char>(high * 16 + low) == wanted) {
        j += 3;
        continue;
      }
    }
    if (text[j] == wanted || (wanted == ' ' && text[j] == '+')) {
      ++j;
      continue;
    }
    return std::string_view::npos;
  }
  return j;
}

bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Where the value of an Authorization header line whose name was found at `at` begins, or npos
// when the name is not that of a header line (a word inside another, or no colon after it).
size_t HeaderValueStart(std::string_view text, size_t at) {
  if (at > 0 && IsWordCharacter(text[at - 1])) return std::string_view::npos;
  size_t j = at + kAuthorization.size();
  while (j < text.size() && IsBlank(text[j])) ++j;
  if (j >= text.size() || text[j] != ':') return std::string_view::npos;
  ++j;
  while (j < text.size() && IsBlank(text[j])) ++j;
  return j;
}

}  // namespace

std::string MaskedPassword(const std::string& password) {
  // Two characters, not two bytes: half of a UTF-8 letter would be no text at all.
  size_t end = std::min<size_t>(password.size(), 2);
  if (IsUtf8WithNonAscii(password)) {
    size_t characters = 0;
    for (end = 0; end < password.size(); ++end) {
      bool starts = (static_cast<unsigned char>(password[end]) & 0xC0) != 0x80;
      if (starts && ++characters > 2) break;
    }
  }
  return password.substr(0, end) + "... :)";
}

void SecretMask::Add(const std::string& secret, const std::string& shown) {
  if (CharacterCount(secret) < kSearchedSecretLength) return;
  std::vector<std::string> encodings{secret};
  // The same characters in the other encoding: a text on its way to or from the page is UTF-8,
  // one of the program's own files Windows-1251.
  if (IsUtf8WithNonAscii(secret)) {
    // A secret with a character that Windows-1251 lacks has no such form.
    if (std::optional<std::string> cp1251 = Utf8ToCp1251(secret)) encodings.push_back(*cp1251);
  } else if (!IsAscii(secret)) {
    encodings.push_back(Cp1251ToUtf8(secret));
  }
  for (std::string& bytes : encodings) forms_.push_back(Form{std::move(bytes), shown});
  std::stable_sort(forms_.begin(), forms_.end(),
                   [](const Form& a, const Form& b) { return a.bytes.size() > b.bytes.size(); });
}

std::string SecretMask::Apply(std::string_view text) const {
  std::string lined = MaskAuthorizationLines(text, credentialsShown_);
  if (forms_.empty()) return lined;
  std::string out;
  out.reserve(lined.size());
  size_t i = 0;
  while (i < lined.size()) {
    bool found = false;
    for (const Form& form : forms_) {
      size_t end = MatchEnd(lined, i, form.bytes);
      if (end == std::string_view::npos) continue;
      out += form.shown;
      i = end;
      found = true;
      break;
    }
    if (!found) out += lined[i++];
  }
  return out;
}

std::string MaskCredentialsValue(std::string_view value, std::string_view shown) {
  if (value.empty()) return std::string();
  // The scheme ("Basic", "Bearer") says which kind of credentials were sent and stays.
  size_t blank = 0;
  while (blank < value.size() && !IsBlank(value[blank])) ++blank;
  size_t credentials = blank;
  while (credentials < value.size() && IsBlank(value[credentials])) ++credentials;
  // One word: it is all credentials.
  if (credentials >= value.size()) return std::string(shown);
  return std::string(value.substr(0, credentials)) + std::string(shown);
}

std::string MaskAuthorizationLines(std::string_view text, std::string_view shown) {
  const std::string lowered = AsciiLower(text);
  std::string out;
  size_t copied = 0;
  size_t at = lowered.find(kAuthorization);
  while (at != std::string::npos) {
    size_t start = HeaderValueStart(text, at);
    if (start == std::string_view::npos) {
      at = lowered.find(kAuthorization, at + 1);
      continue;
    }
    size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    out.append(text.substr(copied, start - copied));
    out += MaskCredentialsValue(text.substr(start, end - start), shown);
    copied = end;
    at = lowered.find(kAuthorization, end);
  }
  out.append(text.substr(copied));
  return out;
}

bool IsCredentialsHeader(std::string_view name) {
  return EqualsIgnoringAsciiCase(name, "authorization") ||
         EqualsIgnoringAsciiCase(name, "proxy-authorization");
}

}  // namespace quorvel
