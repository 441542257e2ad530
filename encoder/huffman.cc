#include "encoder/huffman.h"

#include <algorithm>
#include <array>

#include "common/stream_format.h"

namespace kx7::enc {

namespace {

constexpr int kMaxSymbols = kCodeLengthCount;  // more than any alphabet
constexpr int kMaxLimit = 15;
constexpr int kSymbolBits = 9;
constexpr uint64_t kSymbolMask = (uint64_t{1} << kSymbolBits) - 1;

struct Item {
  uint64_t weight;
  int symbol;  // >= 0: a leaf; -1: a package of two items of the level below
};

// Minimum-redundancy lengths of the sorted leaves, computed in place
// (Moffat and Katajainen); stores them and returns true when none exceeds
// `limit`.
bool huffman_lengths(const Item* leaves, int m, int limit, uint8_t* lengths) {
  std::array<uint64_t, kMaxSymbols> a;
  for (int i = 0; i < m; ++i) a[i] = leaves[i].weight;
  // Pass 1: combine, leaving parent indices in the internal nodes.
  a[0] += a[1];
  int root = 0, leaf = 2;
  for (int next = 1; next < m - 1; ++next) {
    if (leaf >= m || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = static_cast<uint64_t>(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= m || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = static_cast<uint64_t>(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  // Pass 2: depths of the internal nodes.
  a[m - 2] = 0;
  for (int next = m - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  // Pass 3: depths of the leaves, shallowest for the heaviest.
  int avail = 1, used = 0, depth = 0;
  int r = m - 2, next = m - 1;
  while (avail > 0) {
    while (r >= 0 && static_cast<int>(a[r]) == depth) {
      ++used;
      --r;
    }
    while (avail > used) {
      a[next--] = static_cast<uint64_t>(depth);
      --avail;
    }
    avail = 2 * used;
    ++depth;
    used = 0;
  }
  for (int i = 0; i < m; ++i)
    if (static_cast<int>(a[i]) > limit) return false;
  for (int i = 0; i < m; ++i) lengths[leaves[i].symbol] = static_cast<uint8_t>(a[i]);
  return true;
}

}  // namespace

// Package-merge: the deepest level holds the sorted leaves; each level above
// merges the leaves with the pairs ("packages") of the level below. The first
// 2m - 2 items of the top level, expanded down through the packages, give
// each symbol's length as the number of its leaves taken. A package of the
// first 2p items below is always among the first p packages, so expanding
// needs only counts.
void limited_code_lengths(const uint32_t* freq, int n, int limit, uint8_t* lengths) {
  limit = std::min(limit, kMaxLimit);
  // Sorted by weight, equal weights in symbol order: weight and symbol in
  // one key sort faster than a stable sort of the items.
  static_assert(kMaxSymbols <= 1 << kSymbolBits);
  std::array<uint64_t, kMaxSymbols> keys;
  int m = 0;
  for (int s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) keys[m++] = uint64_t{freq[s]} << kSymbolBits | static_cast<uint64_t>(s);
  }
  if (m == 0) return;
  if (m == 1) {
    lengths[keys[0] & kSymbolMask] = 1;
    return;
  }
  std::sort(keys.begin(), keys.begin() + m);
  std::array<Item, kMaxSymbols> leaves;
  for (int i = 0; i < m; ++i)
    leaves[i] = {keys[i] >> kSymbolBits, static_cast<int>(keys[i] & kSymbolMask)};
  // The unlimited optimum is the answer whenever it keeps to the limit.
  if (huffman_lengths(leaves.data(), m, limit, lengths)) return;

  // levels[0] is the deepest level (length `limit`), levels[limit-1] the top.
  std::array<std::array<Item, 2 * kMaxSymbols>, kMaxLimit> levels;
  std::array<int, kMaxLimit> size{};
  std::copy(leaves.begin(), leaves.begin() + m, levels[0].begin());
  size[0] = m;
  for (int j = 1; j < limit; ++j) {
    const auto& below = levels[j - 1];
    const int packages = size[j - 1] / 2;
    auto& merged = levels[j];
    int a = 0, b = 0, k = 0;
    while (a < m || b < packages) {
      // Leaves first on equal weight: deterministic, and shallow codes win.
      uint64_t pw = b < packages ? below[2 * b].weight + below[2 * b + 1].weight : 0;
      if (b == packages || (a < m && leaves[a].weight <= pw)) {
        merged[k++] = leaves[a++];
      } else {
        merged[k++] = {pw, -1};
        ++b;
      }
    }
    size[j] = k;
  }
  int take = 2 * m - 2;
  for (int j = limit - 1; j >= 0 && take > 0; --j) {
    int packages = 0;
    for (int i = 0; i < take && i < size[j]; ++i) {
      if (levels[j][i].symbol >= 0)
        ++lengths[levels[j][i].symbol];
      else
        ++packages;
    }
    take = 2 * packages;
  }
}

void canonical_codes(const uint8_t* lengths, int n, uint16_t* codes) {
  int count[16] = {};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (int s = 0; s < n; ++s) {
    codes[s] = lengths[s] ? static_cast<uint16_t>(next[lengths[s]]++) : 0;
  }
}

}  // namespace kx7::enc
