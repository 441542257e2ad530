/*
 * Compares the container's strong checksum with BLAKE2b as libb2 computes it, at a digest length
 * of kDigestSize. One test uses two fixed answers; the other feeds the same input in pieces of
 * many sizes and expects the digest the reference gives for the whole input in a single update.
 */
#include "container/strong_checksum.h"

#include <blake2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/test_bytes.h"

// libb2's portable code, the reference the checksum is held to.
extern "C" {
int blake2b_init_ref(blake2b_state* state, size_t outlen);
int blake2b_update_ref(blake2b_state* state, const uint8_t* in, size_t inlen);
int blake2b_final_ref(blake2b_state* state, uint8_t* out, size_t outlen);
}

namespace kx7 {
namespace {

// Digests are compared as text, so a failed check prints both values readably. The two-digit
// format keeps leading zeros: the byte 0x0e becomes "0e".
std::string hex(const Digest& digest) {
  std::string text;
  char pair[3];
  for (uint8_t b : digest.bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

Digest reference(const std::string& data) {
  blake2b_state state;
  // BLAKE2b mixes the output length into its starting state, so the length has to be given here; a
  // longer digest cut short would not match.
  blake2b_init_ref(&state, kDigestSize);
  blake2b_update_ref(&state, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  Digest digest;
  blake2b_final_ref(&state, digest.bytes, kDigestSize);
  return digest;
}

using testing::random_bytes;

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(StrongChecksum, KnownAnswers) {
  // No bytes at all is valid input, even with a null pointer.
  EXPECT_EQ(hex(strong_digest(nullptr, 0)),
            "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
  EXPECT_EQ(hex(strong_digest(bytes_of("abc"), 3)),
            "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
}

// Lengths around the block size (where the last block is held back) and
// pieces of every size up to two blocks, against the reference.
TEST(StrongChecksum, AnyLengthInAnyPiecesMatchesTheReference) {
  const std::string data = random_bytes(70000, 11);
  for (size_t length : {0u, 1u, 127u, 128u, 129u, 255u, 256u, 257u, 1000u, 65536u, 70000u}) {
    const std::string input = data.substr(0, length);
    const Digest expected = reference(input);
    for (size_t piece : {1u, 7u, 127u, 128u, 129u, 256u, 4096u, 70000u}) {
      StrongChecksum sum;
      strong_reset(sum);
      for (size_t at = 0; at < length; at += piece) {
        strong_add(sum, bytes_of(input) + at, std::min(piece, length - at));
      }
      // An empty piece at the end must change nothing, also when the input ended exactly on a
      // block boundary, as with 128 bytes.
      strong_add(sum, bytes_of(input), 0);
      EXPECT_EQ(hex(strong_finish(sum)), hex(expected)) << length << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace kx7
