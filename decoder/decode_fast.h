// The fast decode loop: the same output, the same flushes and the same
// source reads as decode_block, at the same bit positions. It runs a
// 64-bit bit buffer over the word buffer while neither a half flush nor a
// refill of the word buffer is within one symbol, and hands every other
// symbol to the step-by-step loop.
#pragma once

#include <cstdint>

#include "decoder/bit_input.h"
#include "decoder/decode_table.h"
#include "decoder/output_window.h"

namespace kx7 {

// One entry per look-ahead value: bits 0..3 the code length (0: not
// covered), bit 4 set for a match, bits 8..11 the extra bits, bits 16..31
// the literal, the base distance or the base length.
struct FastTables {
  uint32_t main_entry[kTableEntries];
  uint32_t match_length_entry[kTableEntries];
};

inline constexpr uint32_t kFastMatch = 1u << 4;

void build_fast_tables(const DecodeTable& main_table, const DecodeTable& match_length_table,
                       FastTables& fast);

int decode_block_fast(BitInput& in, const DecodeTable& main_table,
                      const DecodeTable& match_length_table, const FastTables& fast,
                      OutputWindow& window);

}  // namespace kx7
