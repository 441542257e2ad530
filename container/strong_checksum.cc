#include "container/strong_checksum.h"

#include <blake2.h>

#include <cstring>

// libb2 exports each of its implementations under its own name; the
// portable one is called directly, because the public names dispatch by
// CPU and so bring every variant into the image (about 86 KB against 8).
extern "C" {
int blake2b_init_ref(blake2b_state* state, size_t outlen);
int blake2b_update_ref(blake2b_state* state, const uint8_t* in, size_t inlen);
int blake2b_final_ref(blake2b_state* state, uint8_t* out, size_t outlen);
}

namespace kx7 {
namespace {

static_assert(sizeof(blake2b_state) <= sizeof(StrongChecksum::storage));
static_assert(alignof(blake2b_state) <= alignof(StrongChecksum));

blake2b_state* state_of(StrongChecksum& sum) {
  return reinterpret_cast<blake2b_state*>(sum.storage);
}

}  // namespace

bool operator==(const Digest& a, const Digest& b) {
  return std::memcmp(a.bytes, b.bytes, kDigestSize) == 0;
}

// The library fails only for a wrong length or a null state; neither
// occurs here.
void strong_reset(StrongChecksum& sum) { blake2b_init_ref(state_of(sum), kDigestSize); }

void strong_add(StrongChecksum& sum, const uint8_t* bytes, size_t n) {
  if (n != 0) blake2b_update_ref(state_of(sum), bytes, n);
}

Digest strong_finish(StrongChecksum& sum) {
  Digest digest;
  blake2b_final_ref(state_of(sum), digest.bytes, kDigestSize);
  return digest;
}

Digest strong_digest(const uint8_t* bytes, size_t n) {
  StrongChecksum sum;
  strong_reset(sum);
  strong_add(sum, bytes, n);
  return strong_finish(sum);
}

}  // namespace kx7
