// Ed25519 signatures, as the signing tool and the signed self-extractor use
// them. The arithmetic is the nettle library's; this is only its seam.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx7 {

inline constexpr size_t kKeySize = 32;        // a seed (secret) or a public key
inline constexpr size_t kSignatureSize = 64;  // R and S

struct PublicKey {
  uint8_t bytes[kKeySize] = {};
};

// The 32-byte seed the public key and every signature are derived from.
struct SecretKey {
  uint8_t seed[kKeySize] = {};
};

struct Signature {
  uint8_t bytes[kSignatureSize] = {};
};

PublicKey public_key_of(const SecretKey& secret);
Signature sign_message(const SecretKey& secret, const uint8_t* message, size_t length);
// True only when `signature` is a valid signature of the message by `key`.
bool signature_valid(const PublicKey& key, const uint8_t* message, size_t length,
                     const Signature& signature);

inline bool same_key(const PublicKey& a, const PublicKey& b) {
  uint8_t difference = 0;
  for (size_t i = 0; i < kKeySize; ++i) difference |= a.bytes[i] ^ b.bytes[i];
  return difference == 0;
}

}  // namespace kx7
