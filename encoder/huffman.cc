#include "encoder/huffman.h"

#include <algorithm>
#include <vector>

namespace kx7::enc {

namespace {

struct Item {
  uint64_t weight;
  int symbol;  // >= 0: a leaf; -1: a package of two items of the level below
};

}  // namespace

// Package-merge: level `limit` holds the sorted leaves; each level above
// merges the leaves with the pairs ("packages") of the level below. The first
// 2m - 2 items of the top level, expanded down through the packages, give
// each symbol's length as the number of its leaves taken.
void limited_code_lengths(const uint32_t* freq, int n, int limit, uint8_t* lengths) {
  std::vector<Item> leaves;
  for (int s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) leaves.push_back({freq[s], s});
  }
  const int m = static_cast<int>(leaves.size());
  if (m == 0) return;
  if (m == 1) {
    lengths[leaves[0].symbol] = 1;
    return;
  }
  std::stable_sort(leaves.begin(), leaves.end(),
                   [](const Item& a, const Item& b) { return a.weight < b.weight; });

  // levels[0] is the deepest level (length `limit`), levels[limit-1] the top.
  std::vector<std::vector<Item>> levels(limit);
  levels[0] = leaves;
  for (int j = 1; j < limit; ++j) {
    const std::vector<Item>& below = levels[j - 1];
    std::vector<Item> packages;
    for (size_t i = 0; i + 1 < below.size(); i += 2)
      packages.push_back({below[i].weight + below[i + 1].weight, -1});
    std::vector<Item>& merged = levels[j];
    merged.reserve(leaves.size() + packages.size());
    size_t a = 0, b = 0;
    while (a < leaves.size() || b < packages.size()) {
      // Leaves first on equal weight keeps the result deterministic and
      // prefers shallow packages.
      if (b == packages.size() || (a < leaves.size() && leaves[a].weight <= packages[b].weight))
        merged.push_back(leaves[a++]);
      else
        merged.push_back(packages[b++]);
    }
  }
  size_t take = 2 * static_cast<size_t>(m) - 2;
  for (int j = limit - 1; j >= 0 && take > 0; --j) {
    const std::vector<Item>& level = levels[j];
    size_t packages = 0;
    for (size_t i = 0; i < take && i < level.size(); ++i) {
      if (level[i].symbol >= 0)
        ++lengths[level[i].symbol];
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
