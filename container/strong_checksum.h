// The strong checksum of the extension record: BLAKE2b with a 32-byte
// result, from libb2. Members' data, the record itself and the compressed
// stream are each checked with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx7 {

inline constexpr size_t kDigestSize = 32;

struct Digest {
  uint8_t bytes[kDigestSize] = {};
};

bool operator==(const Digest& a, const Digest& b);

// The running state; the library's own state lives in `storage`.
struct StrongChecksum {
  alignas(8) uint8_t storage[360];
};

void strong_reset(StrongChecksum& sum);
void strong_add(StrongChecksum& sum, const uint8_t* bytes, size_t n);
// The digest of everything added; the state must be reset before reuse.
Digest strong_finish(StrongChecksum& sum);
// The digest of one piece of memory.
Digest strong_digest(const uint8_t* bytes, size_t n);

}  // namespace kx7
