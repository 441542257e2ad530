// The strong checksum of the extension record: BLAKE2b with a 32-byte
// result. Members' data, the record itself and the compressed stream are
// each checked with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx7 {

inline constexpr size_t kDigestSize = 32;

struct Digest {
  uint8_t bytes[kDigestSize] = {};
};

bool operator==(const Digest& a, const Digest& b);

inline constexpr size_t kStrongBlock = 128;

// The running state. The last block is held back until the next bytes
// come, because the final block is compressed differently.
struct StrongChecksum {
  uint64_t h[8];
  uint64_t counted;  // bytes compressed so far (the input stays below 2^64)
  uint32_t held;     // bytes in `block`, 0..kStrongBlock
  uint8_t block[kStrongBlock];
};

void strong_reset(StrongChecksum& sum);
void strong_add(StrongChecksum& sum, const uint8_t* bytes, size_t n);
// The digest of everything added; the state must be reset before reuse.
Digest strong_finish(StrongChecksum& sum);
// The digest of one piece of memory.
Digest strong_digest(const uint8_t* bytes, size_t n);

}  // namespace kx7
