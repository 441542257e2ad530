// One block of the stream: its symbol counts, the choice of the cheapest
// header (default lengths, or delta-coded lengths with the group flags and
// the pre-code), and the writing of header, symbols and end-of-block marker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/bit_writer.h"
#include "encoder/symbol_coding.h"

namespace kx7::enc {

// A literal (distance 0, `value` the byte) or a match (`value` the length).
struct Token {
  uint16_t value;
  uint16_t distance;
};

using Counts = std::array<uint32_t, kCodeLengthCount>;

// Counts of the block's symbols including the end-of-block marker: symbol
// 315 once more, and one match-length symbol (the most frequent, or 0 when
// the block has no match) so that the length code is never empty.
Counts count_symbols(const Token* tokens, size_t n);
// Adds the end-of-block marker: symbol 315 and one use of the most used
// length symbol, whose code the marker then borrows.
void add_end_of_block(Counts& c);
// Counts of two neighbouring blocks as one: the sum, with one marker.
Counts merge_counts(const Counts& a, const Counts& b);
// Extra bits of the tokens (without the marker's).
uint64_t extra_bits(const Token* tokens, size_t n);

// The optimal lengths (at most 13 bits) for the counts, main and match-length
// codes separately.
CodeLengths lengths_for(const Counts& counts);

struct BlockPlan {
  bool use_default = false;
  int group_flags = 3;    // F: the groups whose lengths are sent
  CodeLengths lengths{};  // the block's lengths (the defaults if use_default)
  std::array<uint8_t, kPreCodeSymbols> pre_lengths{};
  std::vector<uint8_t> pre_symbols;  // values and runs (14 followed by r)
  bool uses_run = false;
  uint64_t header_bits = 0;  // after the another-block bit
  uint64_t symbol_bits = 0;  // codes of the counted symbols
};

// The cheaper of the two headers for a block with these counts, its lengths
// taken from `optimal` and the previous block's lengths `previous`.
BlockPlan plan_block(const Counts& counts, const CodeLengths& optimal, const CodeLengths& previous);
inline BlockPlan plan_block(const Counts& counts, const CodeLengths& previous) {
  return plan_block(counts, lengths_for(counts), previous);
}

// The cheapest plan among the optimal lengths and lengths leaning toward
// `previous`: a symbol that keeps its previous length sends value 0, and
// runs of those cost a few bits, so a slightly worse code often pays.
BlockPlan plan_block_near(const Counts& counts, const CodeLengths& previous);

// Coded size of a block in bits, extra bits included.
inline uint64_t plan_bits(const BlockPlan& plan, uint64_t extra) {
  return 1 + plan.header_bits + plan.symbol_bits + extra + 12;
}

// Writes the another-block bit 1, the header of `plan`, the tokens and the
// end-of-block marker.
void write_block(BitWriter& out, const BlockPlan& plan, const Token* tokens, size_t n);

}  // namespace kx7::enc
