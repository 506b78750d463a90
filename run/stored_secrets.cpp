/*
 * Masks both stored passwords, the operator's and the proxy's, in one mask.
 */
#include "run/stored_secrets.h"

namespace quorvel {

SecretMask StoredSecretsMask(const StoredSettings& stored) {
  SecretMask mask;
  mask.AddPassword(stored.password);
  mask.AddPassword(stored.proxyPassword);
  return mask;
}

}  // namespace quorvel
