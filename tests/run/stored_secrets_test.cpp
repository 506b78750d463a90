/*
 * StoredSecretsMask shortens each stored password found in a text to its first two characters; a
 * two-character password appears unchanged.
 */
#include "run/stored_secrets.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(StoredSecretsTest, PasswordsAreShownByTheirFirstTwoCharacters) {
  StoredSettings stored;
  stored.password = "secret";
  stored.proxyPassword = "pp";
  EXPECT_EQ(StoredSecretsMask(stored).Apply("secret pp"), "se... :) pp");
}

}  // namespace
}  // namespace quorvel
