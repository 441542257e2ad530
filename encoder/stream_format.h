// The compressed stream's alphabets as the encoder sees them: how a distance
// and a match length become a symbol and extra bits, the default code
// lengths, and the table that maps a previous length and a sent value to the
// new length (with its inverse).
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace kx7::enc {

inline constexpr int kMainSymbols = 316;   // 256 literals, 60 distance classes
inline constexpr int kLengthSymbols = 28;  // match-length alphabet
inline constexpr int kAllSymbols = kMainSymbols + kLengthSymbols;  // 344
inline constexpr int kPreSymbols = 15;  // values 0..13 and the run symbol
inline constexpr int kRunSymbol = 14;
inline constexpr int kMaxCodeLength = 13;
inline constexpr int kMaxPreLength = 7;

inline constexpr int kMinMatch = 3;
inline constexpr int kMaxMatch = 35482;
inline constexpr uint32_t kMaxDistance = 65535;
inline constexpr uint32_t kEndOfBlockDistance = 64001;  // never a match
inline constexpr int kEndOfBlockSymbol = 315;
inline constexpr uint32_t kEndOfBlockExtra = 2561;
inline constexpr uint32_t kPresetBytes = 512;  // zeros in front of the stream
inline constexpr uint32_t kWindowSize = 65536;
inline constexpr uint32_t kHalfSize = 32768;

static_assert(kAllSymbols == 344);
static_assert(256 + 4 * 15 == kMainSymbols);
static_assert((15u << 12) + kEndOfBlockExtra == kEndOfBlockDistance);

// Longest match the window takes at virtual position `pos` (512 + stream
// offset): the copy must stop short of the last byte of the other half.
inline uint32_t window_length_limit(uint64_t pos) {
  uint32_t in_half = static_cast<uint32_t>(pos) & (kHalfSize - 1);
  uint32_t limit = kWindowSize - 1 - in_half;
  return limit < static_cast<uint32_t>(kMaxMatch) ? limit : kMaxMatch;
}

struct SymbolCode {
  uint16_t symbol;
  uint8_t extra_bits;
  uint32_t extra;
};

// distance = k * 16^g + extra, k = 1..15, 4g extra bits.
inline SymbolCode distance_code(uint32_t distance) {
  int g = (std::bit_width(distance) - 1) >> 2;
  uint32_t k = distance >> (4 * g);
  return {static_cast<uint16_t>(255 + 15 * g + k), static_cast<uint8_t>(4 * g),
          distance & ((1u << (4 * g)) - 1)};
}

inline SymbolCode length_code(uint32_t length) {
  if (length <= 10) return {static_cast<uint16_t>(length - 3), 0, 0};
  if (length <= 26) return {static_cast<uint16_t>(8 + (length - 11) / 2), 1, (length - 11) & 1};
  if (length <= 90) return {static_cast<uint16_t>(16 + (length - 27) / 8), 3, (length - 27) & 7};
  if (length <= 154) return {24, 6, length - 91};
  if (length <= 666) return {25, 9, length - 155};
  if (length <= 2714) return {26, 11, length - 667};
  return {27, 15, length - 2715};
}

// Extra bits of a distance symbol (256..315) and of a length symbol (0..27).
inline int distance_extra_bits(int main_symbol) { return 4 * ((main_symbol - 256) / 15); }
inline int length_extra_bits(int length_symbol) {
  static constexpr uint8_t kBits[kLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1,  1,
                                                    1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 6, 9, 11, 15};
  return kBits[length_symbol];
}

using Lengths = std::array<uint8_t, kAllSymbols>;

constexpr Lengths make_default_lengths() {
  Lengths l{};
  for (int s = 0; s < 32; ++s) l[s] = 9;
  l[10] = l[12] = 7;
  l[32] = 7;
  for (int s = 33; s < 128; ++s) l[s] = 8;
  l[46] = l[58] = l[92] = 7;
  for (int s = 128; s < 256; ++s) l[s] = 10;
  for (int s = 256; s < 272; ++s) l[s] = 6;
  for (int s = 272; s < 284; ++s) l[s] = 7;
  for (int s = 284; s < 290; ++s) l[s] = 8;
  for (int s = 290; s < 300; ++s) l[s] = 9;
  for (int s = 300; s < 316; ++s) l[s] = 10;
  for (int s = 316; s < 325; ++s) l[s] = 4;
  for (int s = 325; s < 334; ++s) l[s] = 5;
  for (int s = 334; s < 344; ++s) l[s] = 6;
  return l;
}
inline constexpr Lengths kDefaultLengths = make_default_lengths();

// Row p lists p (0 counted as 14) and then the other points of 1..14 by
// increasing distance from it, the smaller first on a tie; 14 is written 0.
using DeltaRows = std::array<std::array<uint8_t, 14>, 14>;
constexpr DeltaRows make_delta_table() {
  DeltaRows t{};
  for (int p = 0; p < 14; ++p) {
    int centre = p == 0 ? 14 : p;
    int v = 0;
    t[p][v++] = static_cast<uint8_t>(p);
    for (int dist = 1; dist < 14; ++dist) {
      for (int q : {centre - dist, centre + dist}) {
        if (q >= 1 && q <= 14) t[p][v++] = static_cast<uint8_t>(q == 14 ? 0 : q);
      }
    }
  }
  return t;
}
inline constexpr DeltaRows kDeltaTable = make_delta_table();

// (previous length, new length) -> value to send.
constexpr DeltaRows make_inverse_delta() {
  DeltaRows inv{};
  for (int p = 0; p < 14; ++p)
    for (int v = 0; v < 14; ++v) inv[p][kDeltaTable[p][v]] = static_cast<uint8_t>(v);
  return inv;
}
inline constexpr DeltaRows kInverseDelta = make_inverse_delta();

static_assert(kDeltaTable[8][12] == 0 && kDeltaTable[8][13] == 1);
static_assert(kDeltaTable[0][1] == 13 && kDeltaTable[13][2] == 0);
static_assert(kDeltaTable[5][7] == 1 && kDeltaTable[11][6] == 0);

}  // namespace kx7::enc
