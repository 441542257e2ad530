/*
 * Turns keys into one-line text and back, and a public key into its fingerprint. Public and secret
 * keys share one formatter and one parser, told apart by the prefix passed in, which works because
 * both prefixes have the same length.
 */
#include "signature/key_text.h"

#include <cstring>

#include "container/strong_checksum.h"

namespace kx7 {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr size_t kPrefixLength = sizeof kPublicKeyPrefix - 1;

// Writes two digits a byte, high half first, with no terminator, and returns the place behind them
// for the caller to go on from.
char* put_hex(const uint8_t* bytes, size_t n, char* out) {
  for (size_t i = 0; i < n; ++i) {
    *out++ = kHexDigits[bytes[i] >> 4];
    *out++ = kHexDigits[bytes[i] & 15];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void format_key_line(const char* prefix, const uint8_t* bytes, KeyLine& out) {
  std::memcpy(out, prefix, kPrefixLength);
  char* end = put_hex(bytes, kKeySize, out + kPrefixLength);
  *end++ = '\n';
  *end = '\0';
}

bool parse_key_line(const char* prefix, const char* text, size_t n, uint8_t* bytes) {
  // At most one line end goes, so a second newline makes the length below wrong.
  if (n >= 1 && text[n - 1] == '\n') --n;
  if (n >= 1 && text[n - 1] == '\r') --n;
  // The length is tested first, which keeps memcmp and the digit loop inside the text: 19 prefix
  // characters and 64 digits make 83.
  if (n != kKeyLineLength - 1 || std::memcmp(text, prefix, kPrefixLength) != 0) return false;
  const char* digits = text + kPrefixLength;
  for (size_t i = 0; i < kKeySize; ++i) {
    const int high = hex_value(digits[2 * i]), low = hex_value(digits[2 * i + 1]);
    // A bad digit far into the line leaves the earlier bytes already written.
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

void format_public_key(const PublicKey& key, KeyLine& out) {
  format_key_line(kPublicKeyPrefix, key.bytes, out);
}

void format_secret_key(const SecretKey& key, KeyLine& out) {
  format_key_line(kSecretKeyPrefix, key.seed, out);
}

bool parse_public_key(const char* text, size_t n, PublicKey& key) {
  return parse_key_line(kPublicKeyPrefix, text, n, key.bytes);
}

bool parse_secret_key(const char* text, size_t n, SecretKey& key) {
  return parse_key_line(kSecretKeyPrefix, text, n, key.seed);
}

void key_fingerprint(const PublicKey& key, FingerprintText& out) {
  const Digest digest = strong_digest(key.bytes, kKeySize);
  char* at = out;
  // Eight groups of four digits with seven colons give 39 characters.
  for (size_t group = 0; group < kFingerprintBytes / 2; ++group) {
    if (group != 0) *at++ = ':';
    at = put_hex(digest.bytes + 2 * group, 2, at);
  }
  *at = '\0';
}

}  // namespace kx7
