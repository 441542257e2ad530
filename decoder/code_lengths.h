// Block headers and code lengths.
//
// A block header either selects the default lengths with one bit or sends,
// per symbol, a value that the DeltaTable turns into the new length given
// the symbol's length in the previous block. The values are coded with a
// 15-symbol pre-code whose symbol 14 repeats the last value.
#pragma once

#include <cstdint>

#include "decoder/bit_input.h"
#include "decoder/decode_table.h"

namespace kx7 {

inline constexpr uint16_t kMainSymbols = 316;  // 256 literals, 60 distance classes
inline constexpr uint16_t kMatchLengthSymbols = 28;
inline constexpr uint16_t kCodeLengthCount = kMainSymbols + kMatchLengthSymbols;  // 344
inline constexpr uint16_t kPreCodeSymbols = 15;
inline constexpr uint16_t kRunSymbol = 14;
inline constexpr unsigned kDeltaRows = 14;  // lengths 0..13

struct CodeLengths {
  uint8_t length[kCodeLengthCount];  // main symbols 0..315, then match-length symbols
};

struct DeltaTable {
  uint8_t new_length[kDeltaRows][kDeltaRows];  // [previous length][value sent]
};

// The header reader's state for one run.
struct CodeLengthState {
  DeltaTable delta_table;
  CodeLengths previous_lengths;
  CodeLengths block_lengths;
};

constexpr CodeLengths make_default_lengths() {
  CodeLengths d{};
  auto fill = [&d](int from, int to, uint8_t length) {
    for (int s = from; s <= to; ++s) d.length[s] = length;
  };
  fill(0, 31, 9);
  d.length[10] = d.length[12] = 7;  // line feed, form feed
  fill(32, 32, 7);
  fill(33, 127, 8);
  d.length[46] = d.length[58] = d.length[92] = 7;  // '.', ':', '\\'
  fill(128, 255, 10);
  fill(256, 271, 6);
  fill(272, 283, 7);
  fill(284, 289, 8);
  fill(290, 299, 9);
  fill(300, 315, 10);
  fill(316, 324, 4);
  fill(325, 333, 5);
  fill(334, 343, 6);
  return d;
}
inline constexpr CodeLengths kDefaultLengths = make_default_lengths();

void build_delta_table(DeltaTable& table);
// Builds the DeltaTable and makes the defaults the previous lengths.
void init_code_lengths(CodeLengthState& state);
void set_default_lengths(CodeLengthState& state);

// Reads one code-length header (from the lengths-sent bit on) into `out`
// and previous_lengths.
void read_code_lengths(CodeLengthState& state, BitInput& in, CodeLengths& out);

// Reads the another-block bit and, when a block follows, its lengths into
// block_lengths. Returns 1 when a block follows, 0 at the end of the stream.
int read_block_lengths(CodeLengthState& state, BitInput& in);

// read_block_lengths, and when a block follows it builds its tables.
// Returns 1 when a block follows, 0 at the end of the stream.
int read_block_header(CodeLengthState& state, BitInput& in, const DecodeTable& main_table,
                      const DecodeTable& match_length_table);

}  // namespace kx7
