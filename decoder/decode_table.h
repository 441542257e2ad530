// Decode tables: one entry per value of the 13-bit look-ahead, giving the
// symbol whose canonical code begins the window and that code's length.
#pragma once

#include <cstdint>

#include "common/stream_format.h"

namespace kx7 {

inline constexpr unsigned kTableEntries = 1u << kMaxCodeLength;  // 8,192
// Entries that the code does not cover: no alphabet has this symbol, so
// the decoder meets it only in the branch that reports damage.
inline constexpr uint16_t kUncoveredSymbol = 0xFFFF;
// Node area of one build: 4 bytes for each symbol of the largest alphabet.
inline constexpr unsigned kNodeAreaBytes = 4 * kMainSymbols;

struct DecodeTable {
  uint16_t* entry_symbol;  // 8,192 entries
  uint8_t* entry_length;   // 8,192 entries; 1..13, 0 where uncovered
};

// Builds the canonical code of `lengths` (n symbols, each 0..13, 0 for an
// absent symbol) into the two arrays. Entries beyond the code get
// kUncoveredSymbol and length 0. Lengths that would fill more than 8,192
// entries describe no prefix code: the stream is damaged.
void build_decode_table(uint16_t n, const uint8_t* lengths, uint16_t* entry_symbol,
                        uint8_t* entry_length);

inline void build_decode_table(uint16_t n, const uint8_t* lengths, const DecodeTable& table) {
  build_decode_table(n, lengths, table.entry_symbol, table.entry_length);
}

}  // namespace kx7
