/*
 * Passes keys, messages and signatures on to nettle's Ed25519 functions, deriving the public key
 * from the seed again for each signature.
 */
#include "signature/ed25519.h"

#include <nettle/eddsa.h>

namespace kx7 {

// The fixed arrays reach nettle as bare pointers, so sizes that differ would make it overrun them.
static_assert(ED25519_KEY_SIZE == kKeySize && ED25519_SIGNATURE_SIZE == kSignatureSize);

PublicKey public_key_of(const SecretKey& secret) {
  PublicKey key;
  ed25519_sha512_public_key(key.bytes, secret.seed);
  return key;
}

Signature sign_message(const SecretKey& secret, const uint8_t* message, size_t length) {
  const PublicKey key = public_key_of(secret);
  Signature signature;
  ed25519_sha512_sign(key.bytes, secret.seed, length, message, signature.bytes);
  return signature;
}

bool signature_valid(const PublicKey& key, const uint8_t* message, size_t length,
                     const Signature& signature) {
  return ed25519_sha512_verify(key.bytes, length, message, signature.bytes) == 1;
}

}  // namespace kx7
