// What each compression level does: which parser, how hard its match finder
// searches, and how finely blocks are cut. One row per level, 1 to 9; each
// row searches at least as hard as the one before it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx7::enc {

enum class Parse { greedy, lazy, optimal };

struct LevelSettings {
  Parse parse;
  // Hash chains (greedy and lazy).
  int hash_bits;          // of the hash of the next 4 bytes
  uint32_t max_chain;     // candidates looked at per position
  uint32_t nice_length;   // stop searching at this length
  uint32_t lazy_length;   // no lazy search after a match this long
  uint32_t good_length;   // search a quarter of the chain after such a match
  uint32_t insert_limit;  // greedy: matches longer than this are not indexed inside
  // Binary trees and the cost-driven parse (optimal).
  uint32_t tree_depth;  // nodes visited per position
  int passes;           // cost-driven passes per block
  int rounds;           // split, re-parse each block
  // Block cuts: units merged while they pay (split_blocks) when `merge_units`,
  // else cut recursively at unit boundaries (split_recursive).
  bool merge_units;
  size_t split_unit;  // tokens
};

inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 9;

// clang-format off
inline constexpr LevelSettings kLevels[kMaxLevel] = {
  //  parse           hash chain nice lazy good insert tree pass rnd merge  unit
  {Parse::greedy,    14,    3,  32,   0,   0,    8,   0,   0,  0, true,  32768},
  {Parse::greedy,    15,    3,  32,   0,   0,   16,   0,   0,  0, true,  16384},
  {Parse::lazy,      16,    6,  40,   6,   3,    0,   0,   0,  0, false,  4096},
  {Parse::lazy,      16,   10,  56,  10,   5,    0,   0,   0,  0, false,  4096},
  {Parse::lazy,      16,   12, 128,  16,   8,    0,   0,   0,  0, false,  2048},
  {Parse::lazy,      16,   32, 128,  16,   8,    0,   0,   0,  0, false,  2048},
  {Parse::lazy,      16,  128, 258,  64,  32,    0,   0,   0,  0, false,  1024},
  {Parse::optimal,    0,    0, 258,   0,   0,    0,  16,   2,  1, false,   512},
  {Parse::optimal,    0,    0, 258,   0,   0,    0,  48,   4,  2, false,   256},
};
// clang-format on

inline const LevelSettings& level_settings(int level) {
  if (level < kMinLevel) level = kMinLevel;
  if (level > kMaxLevel) level = kMaxLevel;
  return kLevels[level - 1];
}

}  // namespace kx7::enc
