// The fast decode loop: the same output, the same flushes and the same
// source reads as decode_block, at the same bit positions. It runs a
// 64-bit bit buffer over the word buffer while neither a half flush nor a
// refill of the word buffer is within reach of the next symbols, and hands
// every other symbol to the step-by-step loop.
#pragma once

#include <cstdint>

#include "common/stream_format.h"
#include "decoder/bit_input.h"
#include "decoder/code_lengths.h"
#include "decoder/decode_table.h"
#include "decoder/output_window.h"

namespace kx7 {

// Two-level tables of 32-bit entries, built straight from a block's code
// lengths (the block's DecodeTables are not built in fast mode). The first
// bits of the look-ahead (11 for the main code, 8 for match lengths) index
// the first level; longer codes are found behind a subtable entry, in a
// subtable indexed by the remaining bits of the 13. Small tables stay in
// the first-level cache.
//
// Main entries, bits 0..5: the bits the entry takes (code and extra bits).
// Literal (bit 7 set): bits 8..15 and 16..23 the literals, bits 24..27 the
// first code's length, bits 30..31 how many literals (1, or 2 when the
// next code fits in the same first-level look-up). Match: bits 8..11 the
// distance's extra-bit count, bits 16..31 its base. Outside the code: a
// match entry of base 64,001 (the end-of-block distance) taking one bit,
// so that the fast loop leaves it to the step. Subtable entry: bit 6 set,
// bits 16..31 the subtable's first entry.
//
// Match-length entries: bits 0..5 the bits taken, bits 6..10 the symbol,
// bits 11..14 the extra-bit count, bits 16..31 the base length; in the
// first level, where the look-up holds the extra bits too, the whole
// length and an extra-bit count of 0. Outside
// the code: symbol 31 and base 65,535, too long for any half. Subtable
// entry: bit 15 set, bits 16..31 the subtable's first entry.
template <unsigned kPrimaryBits, unsigned kSymbols>
struct FastTableShape {
  static constexpr unsigned primary_bits = kPrimaryBits;
  static constexpr unsigned subtable_bits = kMaxCodeLength - kPrimaryBits;
  static constexpr uint32_t primary_entries = 1u << kPrimaryBits;
  static constexpr uint32_t subtable_entries = 1u << subtable_bits;
  // At most one subtable per code longer than the first level.
  static constexpr uint32_t entries = primary_entries + kSymbols * subtable_entries;
};
using FastMainShape = FastTableShape<11, kMainSymbols>;
using FastLengthShape = FastTableShape<8, kMatchLengthSymbols>;

struct FastTables {
  uint32_t main_entry[FastMainShape::entries];
  uint32_t match_length_entry[FastLengthShape::entries];
  // The bit reader's word buffer, as the reference loop keeps it in its
  // TableBlock.
  uint8_t word_buffer[kWordBufferBytes];
  // The word buffer with each word's bytes in reading order, and zeros
  // behind it for the loads that look past its end.
  uint8_t stream[kWordBufferBytes + 16];
  uint32_t stream_base;  // buffer_base of the words in `stream`
  // The low n bits, for extra bits: beside the tables, so that the loop
  // reaches all of them from one base.
  uint32_t extra_mask[16];
  bool stream_copied;
  // Blocks of data that does not compress code nearly all literals in 8
  // bits. Then each 8-bit value's literal, or 0x100 unless the value is a
  // whole 8-bit literal code: seven such codes in a row are seven look-ups
  // at fixed offsets, none waiting for another.
  bool byte_codes;
  // Whether any entry holds two literals.
  bool pairs;
  uint16_t byte_literal[256];
  // The lengths the entries were built from: blocks that repeat them (a
  // run of default blocks) keep the tables.
  CodeLengths built_from;
  bool built;
};

// Prepares `fast` for a new stream.
void reset_fast_tables(FastTables& fast);

// Builds both tables from a block's code lengths, unless they are the ones
// the tables were last built from. Over-subscribed lengths are damage.
void update_fast_tables(const CodeLengths& lengths, FastTables& fast);
void build_fast_tables(const CodeLengths& lengths, FastTables& fast);

// decode_block with the fast tables: the same results.
Decoded decode_block_fast(BitInput& in, FastTables& fast, OutputWindow& window);

}  // namespace kx7
