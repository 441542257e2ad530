// The fast decode loop: the same output, the same flushes and the same
// source reads as decode_block, at the same bit positions. It runs a
// 64-bit bit buffer over the word buffer while neither a half flush nor a
// refill of the word buffer is within one symbol, and hands every other
// symbol to the step-by-step loop.
#pragma once

#include <cstdint>

#include "decoder/bit_input.h"
#include "decoder/code_lengths.h"
#include "decoder/decode_table.h"
#include "decoder/output_window.h"

namespace kx7 {

// One 16-bit entry per look-ahead value, half the size of a DecodeTable's
// two arrays so that more of it stays in the first-level cache. Bits 0..3
// hold the code length (0: not covered). Main entries: bit 4 set for a
// match, bits 5..6 the distance group g (4 g extra bits), bits 8..15 the
// literal or the leading digit k (distance k * 16^g + extra). Match-length
// entries: bits 8..15 the symbol. An entry outside the code is kFastMatch
// with length 0, so that literals need a single test.
struct FastTables {
  uint16_t main_entry[kTableEntries];
  uint16_t match_length_entry[kTableEntries];
  // The lengths the entries were built from: blocks that repeat them (a
  // run of default blocks) keep the tables.
  CodeLengths built_from;
  bool built;
};

inline constexpr uint16_t kFastMatch = 1u << 4;

// Builds both fast tables from a block's DecodeTables.
void build_fast_tables(const DecodeTable& main_table, const DecodeTable& match_length_table,
                       FastTables& fast);
// The same, unless `lengths` are the ones the tables were last built from.
void update_fast_tables(const CodeLengths& lengths, const DecodeTable& main_table,
                        const DecodeTable& match_length_table, FastTables& fast);

int decode_block_fast(BitInput& in, const DecodeTable& main_table,
                      const DecodeTable& match_length_table, const FastTables& fast,
                      OutputWindow& window);

}  // namespace kx7
