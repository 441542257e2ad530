// Ed25519 through its seam, the key files' text and the fingerprint.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "signature/ed25519.h"
#include "signature/key_text.h"
#include "signature/signed_statement.h"

namespace kx7 {
namespace {

// Tests signing from the bottom up: the Ed25519 calls, then the text form of keys and their
// fingerprint, then the section that puts a length, three digests and a header under one
// signature. from_hex fills the fixed-size arrays, and the array's deduced size sets how many
// digits it demands, 64 for a 32-byte key. A wrong length fails the test and leaves the array
// untouched. The seeds and public keys in kVectors serve the later tests too, so their keys are
// the same on each run.
template <size_t N>
void from_hex(const char* hex, uint8_t (&out)[N]) {
  ASSERT_EQ(std::strlen(hex), 2 * N);
  for (size_t i = 0; i < N; ++i)
    out[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
}

// The published test vectors of the algorithm (its RFC, tests 1 and 2).
struct Vector {
  const char* seed;
  const char* public_key;
  // Raw bytes, unlike the hex fields around it: empty in the first vector, the single byte 0x72 in
  // the second.
  std::string message;
  const char* signature;
};

const Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "\x72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

// The pointer borrows the string's storage. With a literal, as in bytes_of("image"), the temporary
// string lives until the end of the full expression, which covers the call it is passed to.
const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Ed25519, PublishedVectorsSignAndVerify) {
  for (const Vector& v : kVectors) {
    SecretKey secret;
    PublicKey expected_key;
    Signature expected_signature;
    from_hex(v.seed, secret.seed);
    from_hex(v.public_key, expected_key.bytes);
    from_hex(v.signature, expected_signature.bytes);
    EXPECT_TRUE(same_key(public_key_of(secret), expected_key));
    // Ed25519 signatures are deterministic, so the result can be compared byte for byte with the
    // published one.
    const Signature signature = sign_message(secret, bytes_of(v.message), v.message.size());
    EXPECT_EQ(0, std::memcmp(signature.bytes, expected_signature.bytes, kSignatureSize));
    EXPECT_TRUE(signature_valid(expected_key, bytes_of(v.message), v.message.size(), signature));
  }
}

TEST(Ed25519, AnyChangedBitIsRefused) {
  SecretKey secret;
  from_hex(kVectors[1].seed, secret.seed);
  const PublicKey key = public_key_of(secret);
  const std::string message = "the statement";
  const Signature signature = sign_message(secret, bytes_of(message), message.size());
  // A step of 7 over the 512 bits still touches each of the 64 bytes, and the position within the
  // byte moves: bit 7 is the top bit of byte 0, bit 14 is bit 6 of byte 1.
  for (size_t bit = 0; bit < 8 * kSignatureSize; bit += 7) {
    Signature changed = signature;
    changed.bytes[bit / 8] ^= static_cast<uint8_t>(1 << bit % 8);
    EXPECT_FALSE(signature_valid(key, bytes_of(message), message.size(), changed)) << bit;
  }
  // The message is short, 13 bytes, so all 104 of its bits are tried.
  for (size_t bit = 0; bit < 8 * message.size(); ++bit) {
    std::string changed = message;
    changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << bit % 8));
    EXPECT_FALSE(signature_valid(key, bytes_of(changed), changed.size(), signature)) << bit;
  }
  // Message and signature are unchanged here; only the key is another one.
  PublicKey other;
  from_hex(kVectors[0].public_key, other.bytes);
  EXPECT_FALSE(signature_valid(other, bytes_of(message), message.size(), signature));
}

TEST(KeyText, LinesRoundTrip) {
  SecretKey secret;
  from_hex(kVectors[0].seed, secret.seed);
  const PublicKey key = public_key_of(secret);
  KeyLine line;
  format_public_key(key, line);
  // Pins the exact text: prefix, lower-case digits and one newline.
  EXPECT_STREQ(line,
               "kx7-ed25519-public "
               "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a\n");
  PublicKey parsed;
  ASSERT_TRUE(parse_public_key(line, std::strlen(line), parsed));
  EXPECT_TRUE(same_key(parsed, key));
  // Overwrites the public line in the same buffer, so that line has to be parsed before this.
  format_secret_key(secret, line);
  SecretKey parsed_secret;
  ASSERT_TRUE(parse_secret_key(line, std::strlen(line), parsed_secret));
  EXPECT_EQ(0, std::memcmp(parsed_secret.seed, secret.seed, kKeySize));
}

TEST(KeyText, OnlyTheOneLineIsAKey) {
  const std::string digits = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  const std::string prefix = kPublicKeyPrefix;
  struct Case {
    std::string text;
    bool accepted;
  };
  // Upper-case digits and one line end, LF or CR LF, are accepted. The refused digit strings fail
  // by one step each: substr(1) leaves 63 digits, the added 0 makes 65, and the "g" case keeps the
  // length at 64 so that only the digit check can refuse it.
  const Case cases[] = {
      {prefix + digits, true},
      {prefix + digits + "\n", true},
      {prefix + digits + "\r\n", true},
      {prefix + "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A\n", true},
      {prefix + digits + "\n\n", false},
      {prefix + digits.substr(1) + "\n", false},
      {prefix + digits + "0\n", false},
      {prefix + "g" + digits.substr(1), false},
      {std::string(kSecretKeyPrefix) + digits, false},  // a secret key where a public one belongs
      {"kx7-ed25519-public  " + digits, false},
      {" " + prefix + digits, false},
      {"", false},
  };
  for (const Case& c : cases) {
    PublicKey key;
    EXPECT_EQ(c.accepted, parse_public_key(c.text.data(), c.text.size(), key)) << c.text;
  }
  SecretKey secret;
  // The digits have the right length for a secret key too, so the prefix alone must decide.
  EXPECT_FALSE(parse_secret_key((prefix + digits).data(), prefix.size() + digits.size(), secret));
}

TEST(KeyText, FingerprintIsEightGroupsOfFourHexDigits) {
  PublicKey a, b;
  from_hex(kVectors[0].public_key, a.bytes);
  from_hex(kVectors[1].public_key, b.bytes);
  FingerprintText fa, fb;
  key_fingerprint(a, fa);
  key_fingerprint(b, fb);
  // Eight groups of four digits and seven colons make 39 characters.
  ASSERT_EQ(std::strlen(fa), 39u);
  for (size_t i = 0; i < 39; ++i) {
    // Each group takes five places with its colon, so the colons stand at 4, 9 and so on up to 34.
    if (i % 5 == 4) {
      EXPECT_EQ(fa[i], ':');
    } else {
      EXPECT_TRUE(std::strchr("0123456789abcdef", fa[i]) != nullptr) << fa;
    }
  }
  EXPECT_STRNE(fa, fb);
}

TEST(SignedStatement, SectionRoundTripAndEveryPartCounts) {
  SecretKey secret;
  from_hex(kVectors[1].seed, secret.seed);
  uint8_t header[kConfigHeaderSize] = {};
  SignedParts parts;
  parts.image_length = 123456;
  parts.image = strong_digest(bytes_of("image"), 5);
  parts.record = strong_digest(bytes_of("record"), 6);
  parts.banner = strong_digest(bytes_of("banner"), 6);
  parts.header = header;
  const SignatureSection section = sign_parts(secret, parts);
  uint8_t stored[kSignatureSectionSize];
  format_signature_section(section, stored);
  SignatureSection parsed;
  ASSERT_TRUE(parse_signature_section(RecordSpan{stored, sizeof stored}, parsed));
  EXPECT_EQ(parsed.image_length, 123456u);
  EXPECT_TRUE(section_signs(parsed, parts));
  // A section one byte short must be refused. The checks below use `section`, not `parsed`, which
  // this call was handed again.
  EXPECT_FALSE(parse_signature_section(RecordSpan{stored, sizeof stored - 1}, parsed));

  SignedParts changed = parts;
  changed.image_length = 123457;
  EXPECT_FALSE(section_signs(section, changed));
  // Pointers to members let one loop alter each digest in turn.
  for (Digest SignedParts::*digest :
       {&SignedParts::image, &SignedParts::record, &SignedParts::banner}) {
    // Starts again from the signed parts, so that just one of them differs in each check.
    changed = parts;
    (changed.*digest).bytes[31] ^= 1;
    EXPECT_FALSE(section_signs(section, changed));
  }
  uint8_t other_header[kConfigHeaderSize] = {};
  // Index 36 is the last byte of the 37-byte header, so this shows that the signature covers the
  // header to its end.
  other_header[36] = 1;
  changed = parts;
  changed.header = other_header;
  EXPECT_FALSE(section_signs(section, changed));
}

}  // namespace
}  // namespace kx7
