/*
 * Tests SecretMask, which replaces registered secrets in log text with a placeholder, and the
 * helpers that mask header credentials and passwords. A secret is found raw or percent-encoded,
 * with + or %20 standing for a blank. A Cyrillic secret is found in both UTF-8 and Cp1251,
 * whichever form it was added in.
 */
#include "support/secret_mask.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/text_codec.h"

namespace quorvel {
namespace {

struct MaskCase {
  std::string text;
  std::string expected;
};

void ExpectMasked(const SecretMask& mask, const std::vector<MaskCase>& cases) {
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mask.Apply(c.text), c.expected);
  }
}

TEST(SecretMaskTest, FindsAnAsciiSecretRawAndPercentEncoded) {
  SecretMask mask;
  mask.Add("s3cr et!", "<p>");
  // An unencoded plus stands for a blank, but an escaped %2b is a literal plus, so the fully
  // escaped text containing %2b stays as it is. Case matters in the secret itself.
  ExpectMasked(mask, {
                         {"pwd=s3cr et!&to=1", "pwd=<p>&to=1"},
                         {"pwd=s3cr%20et%21&to=1", "pwd=<p>&to=1"},
                         {"pwd=s3cr+et!", "pwd=<p>"},
                         {"pwd=s3cr+et%21", "pwd=<p>"},
                         {"%73%33%63%72%20%65%74%21", "<p>"},
                         {"%73%33%63%72%2b%65%74%21", "%73%33%63%72%2b%65%74%21"},
                         {"a s3cr et! b s3cr et!", "a <p> b <p>"},
                         // A text that holds the secret and more keeps only the rest.
                         {"s3cr et!!", "<p>!"},
                         // The beginning of the secret is not the secret.
                         {"s3cr e", "s3cr e"},
                         {"s3cr%2", "s3cr%2"},
                         {"S3CR ET!", "S3CR ET!"},
                         {"", ""},
                     });
}

TEST(SecretMaskTest, FindsACyrillicSecretInBothEncodingsWhicheverItIsGivenIn) {
  // The same cases run against a mask built from each spelling, and escapes match in either hex
  // case. The prefix Парол is left alone.
  const std::vector<MaskCase> cases = {
      {"p=" + Utf8ToCp1251Lossy("Пароль"), "p=<p>"},
      {"p=Пароль", "p=<p>"},
      {"p=%D0%9F%D0%B0%D1%80%D0%BE%D0%BB%D1%8C&x", "p=<p>&x"},
      {"p=%d0%9f%d0%b0%d1%80%d0%be%d0%bb%d1%8c&x", "p=<p>&x"},
      {"p=%CF%E0%F0%EE%EB%FC&x", "p=<p>&x"},
      {"p=%cf%e0%f0%ee%eb%fc&x", "p=<p>&x"},
      {"p=Парол", "p=Парол"},
  };
  SecretMask fromUtf8;
  fromUtf8.Add("Пароль", "<p>");
  ExpectMasked(fromUtf8, cases);
  SecretMask fromCp1251;
  fromCp1251.Add(Utf8ToCp1251Lossy("Пароль"), "<p>");
  ExpectMasked(fromCp1251, cases);
}

// Even an empty mask hides the value after a header name ending in authorization and a colon, with
// blanks allowed before the colon. Of a two-word value the first word, the scheme, is kept. The
// name must be the whole header name, and an empty value is left as it is.
TEST(SecretMaskTest, MasksTheCredentialsOfAuthorizationLinesWhateverTheyHold) {
  SecretMask none;
  ExpectMasked(
      none, {
                {"Content-Type: text/plain\r\nAuthorization: Basic dXNlcjpwYXNz\r\nX: 1",
                 "Content-Type: text/plain\r\nAuthorization: Basic ... :)\r\nX: 1"},
                {"Header:Authorization: Basic dXNlcjpwYXNz", "Header:Authorization: Basic ... :)"},
                {"proxy-authorization:Bearer abc.def", "proxy-authorization:Bearer ... :)"},
                {"AUTHORIZATION : token123\nnext", "AUTHORIZATION : ... :)\nnext"},
                {"Authorization: a\rAuthorization: b c",
                 "Authorization: ... :)\r"
                 "Authorization: b ... :)"},
                // Words that are no header line stay.
                {"Authorization failed for sendsms", "Authorization failed for sendsms"},
                {"X-Authorization-Id: 5", "X-Authorization-Id: 5"},
                {"Preauthorization: 5", "Preauthorization: 5"},
                {"Authorization:", "Authorization:"},
            });
  EXPECT_TRUE(IsCredentialsHeader("Proxy-Authorization"));
  EXPECT_TRUE(IsCredentialsHeader("authorization"));
  EXPECT_FALSE(IsCredentialsHeader("X-Authorization"));
}

// The empty secret and the three-character 123 are never searched for, while the four-letter Паро
// is.
TEST(SecretMaskTest, ShortAndEmptySecretsAreNotSearchedFor) {
  SecretMask mask;
  mask.Add("", "<empty>");
  mask.Add("123", "<short>");
  mask.Add("Паро", "<four letters>");
  ExpectMasked(mask, {
                         {"tel=79001234567", "tel=79001234567"},
                         {"Паро", "<four letters>"},
                         {"Пар", "Пар"},
                     });
}

// Where one secret begins another, the longer one is matched, so abcdefgh does not become
// <short>efgh; the escaped %65 still counts as e.
TEST(SecretMaskTest, ASecretThatBeginsAnotherDoesNotLeaveTheOthersTail) {
  SecretMask mask;
  mask.Add("abcd", "<short>");
  mask.Add("abcdefgh", "<long>");
  ExpectMasked(mask, {
                         {"abcdefgh", "<long>"},
                         {"abcd%65fgh abcdx", "<long> <short>x"},
                     });
}

// MaskedPassword keeps the first two whole characters, in UTF-8 or Cp1251, then appends the
// marker. AddPassword uses that form as the password's placeholder.
TEST(SecretMaskTest, PasswordsAreShownByTheirFirstTwoCharacters) {
  EXPECT_EQ(MaskedPassword("secret"), "se... :)");
  EXPECT_EQ(MaskedPassword("Пароль"), "Па... :)");
  EXPECT_EQ(MaskedPassword(Utf8ToCp1251Lossy("Пароль")), Utf8ToCp1251Lossy("Па") + "... :)");
  EXPECT_EQ(MaskedPassword("П"), "П... :)");
  EXPECT_EQ(MaskedPassword(""), "... :)");
  SecretMask mask;
  mask.AddPassword("secret");
  mask.AddPassword("proxy pass");
  EXPECT_EQ(mask.Apply("u=x&p=secret&q=proxy+pass"), "u=x&p=se... :)&q=pr... :)");
}

}  // namespace
}  // namespace quorvel
