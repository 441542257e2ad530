#include "container/strong_checksum.h"

#include <tomcrypt.h>

#include <cstring>

namespace kx7 {
namespace {

static_assert(sizeof(hash_state) <= sizeof(StrongChecksum::storage));
static_assert(alignof(hash_state) <= 8);

hash_state* state_of(StrongChecksum& sum) { return reinterpret_cast<hash_state*>(sum.storage); }

}  // namespace

bool operator==(const Digest& a, const Digest& b) {
  return std::memcmp(a.bytes, b.bytes, kDigestSize) == 0;
}

// The library answers CRYPT_OK for every well-formed call; these are.
void strong_reset(StrongChecksum& sum) { blake2b_init(state_of(sum), kDigestSize, nullptr, 0); }

void strong_add(StrongChecksum& sum, const uint8_t* bytes, size_t n) {
  if (n != 0) blake2b_process(state_of(sum), bytes, n);
}

Digest strong_finish(StrongChecksum& sum) {
  Digest digest;
  blake2b_done(state_of(sum), digest.bytes);
  return digest;
}

Digest strong_digest(const uint8_t* bytes, size_t n) {
  StrongChecksum sum;
  strong_reset(sum);
  strong_add(sum, bytes, n);
  return strong_finish(sum);
}

}  // namespace kx7
