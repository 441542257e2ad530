// The format's symbols (common/stream_format.h) from the encoder's side: a
// distance or a match length as its symbol and extra bits, the value that
// sends a change of length, and the longest match the window takes.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "common/stream_format.h"

namespace kx7::enc {

// Longest match the window takes at virtual position `pos` (512 + stream
// offset): the copy must stop short of the last byte of the other half.
inline uint32_t window_length_limit(uint64_t pos) {
  uint32_t in_half = static_cast<uint32_t>(pos) & (kHalfSize - 1);
  uint32_t limit = kWindowSize - 1 - in_half;
  return limit < kMaxMatch ? limit : kMaxMatch;
}

struct SymbolCode {
  uint16_t symbol;
  uint8_t extra_bits;
  uint32_t extra;
};

// The digits behind the leading one are the extra bits.
inline unsigned distance_extra(uint32_t distance) {
  return kDigitBits * (static_cast<unsigned>(std::bit_width(distance) - 1) / kDigitBits);
}

inline SymbolCode distance_code(uint32_t distance) {
  const unsigned extra_bits = distance_extra(distance);
  return {distance_symbol(distance), static_cast<uint8_t>(extra_bits),
          distance & ((1u << extra_bits) - 1)};
}

// Lengths below the base of symbol 26 (667) are looked up; the two longest
// symbols are found by their bases.
inline constexpr unsigned kLookedUpLengthSymbols = 26;
inline constexpr uint32_t kLookedUpLengths = kLengthCodings[kLookedUpLengthSymbols].base;
constexpr std::array<uint8_t, kLookedUpLengths> make_length_symbols() {
  std::array<uint8_t, kLookedUpLengths> symbols{};
  for (unsigned s = 0; s < kLookedUpLengthSymbols; ++s) {
    for (uint32_t n = kLengthCodings[s].base; n < kLengthCodings[s + 1].base; ++n) {
      symbols[n] = static_cast<uint8_t>(s);
    }
  }
  return symbols;
}
inline constexpr std::array<uint8_t, kLookedUpLengths> kLengthSymbolOf = make_length_symbols();

inline SymbolCode length_code(uint32_t length) {
  unsigned symbol;
  if (length < kLookedUpLengths) {
    symbol = kLengthSymbolOf[length];
  } else {
    symbol = kLookedUpLengthSymbols;
    while (symbol + 1 < kMatchLengthSymbols && length >= kLengthCodings[symbol + 1].base) ++symbol;
  }
  const SymbolCoding c = kLengthCodings[symbol];
  return {static_cast<uint16_t>(symbol), c.extra_bits, length - c.base};
}

// Extra bits of a distance symbol (256..315) and of a length symbol (0..27).
inline int distance_extra_bits(int main_symbol) {
  return kDistanceCodings[main_symbol - kLiteralSymbols].extra_bits;
}
inline int length_extra_bits(int length_symbol) { return kLengthCodings[length_symbol].extra_bits; }

// (previous length, new length) -> value to send.
using InverseDelta = std::array<std::array<uint8_t, kLengthValues>, kLengthValues>;
constexpr InverseDelta make_inverse_delta() {
  InverseDelta inv{};
  for (unsigned p = 0; p < kLengthValues; ++p)
    for (unsigned v = 0; v < kLengthValues; ++v)
      inv[p][kDeltaTable.new_length[p][v]] = static_cast<uint8_t>(v);
  return inv;
}
inline constexpr InverseDelta kInverseDelta = make_inverse_delta();

}  // namespace kx7::enc
