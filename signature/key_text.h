// Key files and fingerprints. A key file is one line of text: a prefix that
// names the kind, then the key's 32 bytes as 64 hex digits:
//   kx7-ed25519-public d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a
//   kx7-ed25519-secret 9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60
// (the secret line holds the seed). A fingerprint is the first 16 bytes of
// the public key's digest (the record's BLAKE2b-256) in eight groups of four
// hex digits, separated by ":"; it is what users compare.
#pragma once

#include <cstddef>
#include <cstdint>

#include "signature/ed25519.h"

namespace kx7 {

inline constexpr char kPublicKeyPrefix[] = "kx7-ed25519-public ";
inline constexpr char kSecretKeyPrefix[] = "kx7-ed25519-secret ";
static_assert(sizeof kPublicKeyPrefix == sizeof kSecretKeyPrefix);
// The prefix, the hex digits and "\n", and a terminator.
inline constexpr size_t kKeyLineLength = sizeof kPublicKeyPrefix - 1 + 2 * kKeySize + 1;
using KeyLine = char[kKeyLineLength + 1];

inline constexpr size_t kFingerprintBytes = 16;
inline constexpr size_t kFingerprintLength = kFingerprintBytes * 2 + kFingerprintBytes / 2 - 1;
using FingerprintText = char[kFingerprintLength + 1];

void format_public_key(const PublicKey& key, KeyLine& out);
void format_secret_key(const SecretKey& key, KeyLine& out);
// `text` is a key file's whole content: the line, with or without its line
// end ("\n" or "\r\n"). False when it is anything else.
bool parse_public_key(const char* text, size_t n, PublicKey& key);
bool parse_secret_key(const char* text, size_t n, SecretKey& key);

void key_fingerprint(const PublicKey& key, FingerprintText& out);

}  // namespace kx7
