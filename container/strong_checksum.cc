#include "container/strong_checksum.h"

#include <cstring>

#include "common/endian.h"

// BLAKE2b-256 (RFC 7693), unkeyed. Our own rather than libb2's portable
// code: that copies every block through a two-block buffer, and on the
// self-extractor's digest thread, the one that sets the pace of a large
// member's extraction, the copy cost a twentieth of its time.

namespace kx7 {
namespace {

constexpr uint64_t kIv[8] = {0x6a09e667f3bcc908u, 0xbb67ae8584caa73bu, 0x3c6ef372fe94f82bu,
                             0xa54ff53a5f1d36f1u, 0x510e527fade682d1u, 0x9b05688c2b3e6c1fu,
                             0x1f83d9abfb41bd6bu, 0x5be0cd19137e2179u};

constexpr uint8_t kSigma[12][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
                                    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
                                    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
                                    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
                                    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
                                    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
                                    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
                                    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
                                    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
                                    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

constexpr uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline void mix(uint64_t* v, int a, int b, int c, int d, uint64_t x, uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 63);
}

// The rounds unrolled, so that every message word and state word is a
// fixed place the compiler keeps in registers.
void compress(StrongChecksum& sum, const uint8_t* block, bool last) {
  uint64_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le64(block + 8 * i);
  uint64_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = sum.h[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= sum.counted;
  if (last) v[14] = ~v[14];
#pragma GCC unroll 12
  for (int r = 0; r < 12; ++r) {
    const uint8_t* s = kSigma[r];
    mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) sum.h[i] ^= v[i] ^ v[i + 8];
}

void compress_full(StrongChecksum& sum, const uint8_t* block) {
  sum.counted += kStrongBlock;
  compress(sum, block, false);
}

}  // namespace

bool operator==(const Digest& a, const Digest& b) {
  return std::memcmp(a.bytes, b.bytes, kDigestSize) == 0;
}

void strong_reset(StrongChecksum& sum) {
  for (int i = 0; i < 8; ++i) sum.h[i] = kIv[i];
  // Parameter block: digest length, no key, fanout 1, depth 1.
  sum.h[0] ^= 0x01010000u | kDigestSize;
  sum.counted = 0;
  sum.held = 0;
}

// Whole blocks straight from the caller's bytes; only a block that might
// be the last is held.
void strong_add(StrongChecksum& sum, const uint8_t* bytes, size_t n) {
  if (n == 0) return;
  if (sum.held != 0) {
    size_t k = kStrongBlock - sum.held;
    if (k > n) k = n;
    std::memcpy(sum.block + sum.held, bytes, k);
    sum.held += static_cast<uint32_t>(k);
    bytes += k;
    n -= k;
    if (n == 0) return;
    compress_full(sum, sum.block);
    sum.held = 0;
  }
  for (; n > kStrongBlock; bytes += kStrongBlock, n -= kStrongBlock) compress_full(sum, bytes);
  std::memcpy(sum.block, bytes, n);
  sum.held = static_cast<uint32_t>(n);
}

Digest strong_finish(StrongChecksum& sum) {
  sum.counted += sum.held;
  std::memset(sum.block + sum.held, 0, kStrongBlock - sum.held);
  compress(sum, sum.block, true);
  Digest digest;
  for (size_t i = 0; i < kDigestSize / 8; ++i) store_le64(digest.bytes + 8 * i, sum.h[i]);
  return digest;
}

Digest strong_digest(const uint8_t* bytes, size_t n) {
  StrongChecksum sum;
  strong_reset(sum);
  strong_add(sum, bytes, n);
  return strong_finish(sum);
}

}  // namespace kx7
