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
  int near3_bits;         // of the table of 3-byte matches (0: none)
  uint32_t max_chain;     // candidates looked at per position
  uint32_t nice_length;   // stop searching at this length
  uint32_t lazy_length;   // no lazy search after a match this long
  uint32_t good_length;   // search a quarter of the chain after such a match
  int lookahead;          // lazy: positions looked at beyond a match's start (1 or 2)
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
  //  parse           hash  3b chain nice lazy good look insert tree pass rnd merge  unit
  {Parse::greedy,    14,   0,    3,  32,   0,   0,  0,    8,   0,   0,  0, true,  32768},
  {Parse::greedy,    15,   0,    3,  32,   0,   0,  0,   16,   0,   0,  0, true,  16384},
  {Parse::lazy,      16,   0,    6,  40,   6,   3,  1,    0,   0,   0,  0, false,  4096},
  {Parse::lazy,      16,   0,   12, 128,  16,   8,  1,    0,   0,   0,  0, false,  2048},
  {Parse::lazy,      16,  14,   20, 128,  16,   8,  1,    0,   0,   0,  0, false,  2048},
  {Parse::lazy,      15,  14,   32, 128,  24,  12,  1,    0,   0,   0,  0, false,  1024},
  {Parse::lazy,      16,  14,  128, 258,  64,  32,  2,    0,   0,   0,  0, false,  1024},
  {Parse::optimal,    0,   0,    0, 258,   0,   0,  0,    0,  16,   2,  1, false,   512},
  {Parse::optimal,    0,   0,    0, 258,   0,   0,  0,    0,  48,   4,  2, false,   256},
};
// clang-format on

inline const LevelSettings& level_settings(int level) {
  if (level < kMinLevel) level = kMinLevel;
  if (level > kMaxLevel) level = kMaxLevel;
  return kLevels[level - 1];
}

}  // namespace kx7::enc
