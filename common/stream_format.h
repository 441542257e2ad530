// The compressed stream's format: the window, the alphabets and what their
// symbols code, the block header's fields, the default code lengths and the
// delta rule. The decoder, its fast tables and the encoder all take these
// facts from here. (The tests' stream writer states them once more on its
// own, as an independent reference.)
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace kx7 {

// ---- The window ----

// Positions are unsigned 16-bit and wrap; each 32 KB half is handed over as
// it completes. Byte i of the stream lies at 512 + i: matches may copy the
// zeros in front of it, which are never handed over.
inline constexpr uint32_t kWindowSize = 65536;
inline constexpr uint16_t kHalfSize = 32768;
inline constexpr uint16_t kPresetSize = 512;

// The most decoded bytes an extraction hands over, where the window's
// flushes stop: an archive's decoded stream must fit.
inline constexpr uint32_t kOutputLimit = 1000000000;

// ---- Codes ----

// Canonical prefix codes of at most 13 bits; pre-code lengths are 3-bit
// fields, so pre-codes are at most 7 bits.
inline constexpr unsigned kMaxCodeLength = 13;
inline constexpr unsigned kPreCodeLengthBits = 3;
inline constexpr unsigned kMaxPreCodeLength = (1u << kPreCodeLengthBits) - 1;

// A symbol's base value and how many extra bits follow its code; the extra
// bits, first bit read most significant, are added to the base.
struct SymbolCoding {
  uint16_t base;
  uint8_t extra_bits;
};

// ---- The main alphabet: literals, then distance classes ----

inline constexpr uint16_t kLiteralSymbols = 256;
// Main symbol 256 + 15 g + (k - 1) codes a distance whose leading
// hexadecimal digit is k (1..15), with g (0..3) more digits behind it in
// 4 g extra bits: k * 16^g + extra.
inline constexpr unsigned kLeadingDigits = 15;
inline constexpr unsigned kDistanceGroups = 4;
inline constexpr unsigned kDigitBits = 4;
inline constexpr uint16_t kMainSymbols = kLiteralSymbols + kDistanceGroups * kLeadingDigits;
inline constexpr unsigned kMaxDistanceExtraBits = kDigitBits * (kDistanceGroups - 1);
inline constexpr uint32_t kMaxDistance = kWindowSize - 1;

constexpr SymbolCoding distance_coding(unsigned main_symbol) {
  const unsigned group = (main_symbol - kLiteralSymbols) / kLeadingDigits;
  const unsigned leading = (main_symbol - kLiteralSymbols) % kLeadingDigits + 1;
  return {static_cast<uint16_t>(leading << (kDigitBits * group)),
          static_cast<uint8_t>(kDigitBits * group)};
}

inline constexpr unsigned kDistanceClasses = kMainSymbols - kLiteralSymbols;
constexpr std::array<SymbolCoding, kDistanceClasses> make_distance_codings() {
  std::array<SymbolCoding, kDistanceClasses> codings{};
  for (unsigned c = 0; c < kDistanceClasses; ++c) codings[c] = distance_coding(kLiteralSymbols + c);
  return codings;
}
// By main symbol less 256.
inline constexpr std::array<SymbolCoding, kDistanceClasses> kDistanceCodings =
    make_distance_codings();

// The main symbol of a distance 1..65,535.
constexpr uint16_t distance_symbol(uint32_t distance) {
  const unsigned group = static_cast<unsigned>(std::bit_width(distance) - 1) / kDigitBits;
  return static_cast<uint16_t>(kLiteralSymbols + kLeadingDigits * group +
                               (distance >> (kDigitBits * group)) - 1);
}

// Distance 64,001 is no match but the end of the block. One match-length
// code follows it, whose symbol is ignored and which has no extra bits.
inline constexpr uint32_t kEndOfBlockDistance = 64001;
inline constexpr uint16_t kEndOfBlockSymbol = distance_symbol(kEndOfBlockDistance);
inline constexpr uint32_t kEndOfBlockExtra =
    kEndOfBlockDistance - distance_coding(kEndOfBlockSymbol).base;

static_assert(kMainSymbols == 316 && kMaxDistanceExtraBits == 12);
static_assert(kEndOfBlockSymbol == kMainSymbols - 1 && kEndOfBlockExtra == 2561);

// ---- The match-length alphabet ----

inline constexpr uint16_t kMatchLengthSymbols = 28;
inline constexpr uint32_t kMinMatch = 3;
inline constexpr unsigned kMaxLengthExtraBits = 15;

// The extra bits of each match-length symbol. The bases follow from them:
// from 3 on, each symbol's lengths continue where the previous one's end.
constexpr std::array<SymbolCoding, kMatchLengthSymbols> make_length_codings() {
  constexpr uint8_t kExtraBits[kMatchLengthSymbols] = {
      0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1,  1,
      1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 6, 9, 11, kMaxLengthExtraBits};
  std::array<SymbolCoding, kMatchLengthSymbols> codings{};
  uint32_t base = kMinMatch;
  for (unsigned s = 0; s < kMatchLengthSymbols; ++s) {
    codings[s] = {static_cast<uint16_t>(base), kExtraBits[s]};
    base += 1u << kExtraBits[s];
  }
  return codings;
}
inline constexpr std::array<SymbolCoding, kMatchLengthSymbols> kLengthCodings =
    make_length_codings();
inline constexpr uint32_t kMaxMatch =
    kLengthCodings[kMatchLengthSymbols - 1].base + (1u << kMaxLengthExtraBits) - 1;

static_assert(kLengthCodings[8].base == 11 && kLengthCodings[16].base == 27 &&
              kLengthCodings[24].base == 91 && kLengthCodings[25].base == 155 &&
              kLengthCodings[26].base == 667 && kLengthCodings[27].base == 2715);
static_assert(kMaxMatch == 35482);

// ---- Block headers ----

// Each block begins with an another-block bit (0: the stream ends) and a
// lengths-sent bit (0: the block takes the default lengths). Sent lengths
// follow as group flags F, the 15 pre-code lengths and one value per symbol
// sent, each mapped through the DeltaTable against the symbol's previous
// length.
inline constexpr unsigned kGroupFlagBits = 2;
inline constexpr uint16_t kCodeLengthCount = kMainSymbols + kMatchLengthSymbols;
// Pre-code symbols 0..13 are values; the run symbol and one more pre-code
// symbol r repeat the last value r + 5 times (5 to 19).
inline constexpr uint16_t kPreCodeSymbols = 15;
inline constexpr uint16_t kRunSymbol = 14;
inline constexpr unsigned kShortestRun = 5;
inline constexpr unsigned kLongestRun = kShortestRun + kPreCodeSymbols - 1;

// Values go to the symbols sent, in ascending order. F bit 0 sends all of
// symbols 0..31, not only 9, 10, 12 and 13; F bit 1 sends 128..255. The F
// bit a symbol needs, 0 for a symbol always sent:
constexpr unsigned group_flag_of(unsigned symbol) {
  if (symbol < 32) return symbol == 9 || symbol == 10 || symbol == 12 || symbol == 13 ? 0 : 1;
  return symbol >= 128 && symbol < kLiteralSymbols ? 2 : 0;
}
// The symbols in runs of one group flag, each run sent as a whole or not at
// all: what a header's reader and writer go through.
struct SymbolRun {
  uint16_t end;
  uint8_t group_flag;
};
constexpr unsigned count_symbol_runs() {
  unsigned n = 1;
  for (unsigned s = 1; s < kCodeLengthCount; ++s) n += group_flag_of(s) != group_flag_of(s - 1);
  return n;
}
constexpr std::array<SymbolRun, count_symbol_runs()> make_symbol_runs() {
  std::array<SymbolRun, count_symbol_runs()> runs{};
  unsigned n = 0;
  for (unsigned s = 1; s <= kCodeLengthCount; ++s) {
    if (s == kCodeLengthCount || group_flag_of(s) != group_flag_of(s - 1)) {
      runs[n++] = {static_cast<uint16_t>(s), static_cast<uint8_t>(group_flag_of(s - 1))};
    }
  }
  return runs;
}
inline constexpr std::array<SymbolRun, count_symbol_runs()> kSymbolRuns = make_symbol_runs();

constexpr bool is_sent(unsigned group_flags, const SymbolRun& run) {
  return (run.group_flag & ~group_flags) == 0;
}
constexpr uint16_t sent_count(unsigned group_flags) {
  unsigned n = 0, start = 0;
  for (const SymbolRun& run : kSymbolRuns) {
    if (is_sent(group_flags, run)) n += run.end - start;
    start = run.end;
  }
  return static_cast<uint16_t>(n);
}

static_assert(kCodeLengthCount == 344);
static_assert(sent_count(0) == 188 && sent_count(1) == 216 && sent_count(2) == 316 &&
              sent_count(3) == 344);

// ---- Code lengths ----

// One length per symbol (0: the symbol does not occur): main symbols 0..315,
// then match-length symbols at 316 + k.
struct CodeLengths {
  uint8_t length[kCodeLengthCount];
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
// The lengths of a block whose lengths are not sent, and the previous
// lengths of the first block.
inline constexpr CodeLengths kDefaultLengths = make_default_lengths();

// ---- The delta rule ----

// Lengths 0..13 and the values sent for them, 0..13.
inline constexpr unsigned kLengthValues = kMaxCodeLength + 1;

struct DeltaTable {
  uint8_t new_length[kLengthValues][kLengthValues];  // [previous length][value sent]
};

// Lengths 1..13 and 0 (absent) lie on the line 1..14, 0 counted as 14. Row
// p lists p itself for value 0, then the other points by increasing
// distance from p, the smaller first on a tie; 14 is written as 0.
constexpr void build_delta_table(DeltaTable& table) {
  constexpr int kAbsentPoint = static_cast<int>(kLengthValues);
  for (int previous = 0; previous < kAbsentPoint; ++previous) {
    const int p = previous == 0 ? kAbsentPoint : previous;
    int value = 0;
    table.new_length[previous][value++] = static_cast<uint8_t>(previous);
    for (int distance = 1; value < kAbsentPoint; ++distance) {
      const int points[2] = {p - distance, p + distance};
      for (int point : points) {
        if (point < 1 || point > kAbsentPoint) continue;
        table.new_length[previous][value++] = static_cast<uint8_t>(point % kAbsentPoint);
      }
    }
  }
}
constexpr DeltaTable make_delta_table() {
  DeltaTable table{};
  build_delta_table(table);
  return table;
}
inline constexpr DeltaTable kDeltaTable = make_delta_table();

static_assert(kDeltaTable.new_length[0][1] == 13 && kDeltaTable.new_length[13][2] == 0);
static_assert(kDeltaTable.new_length[8][12] == 0 && kDeltaTable.new_length[8][13] == 1);
static_assert(kDeltaTable.new_length[5][7] == 1 && kDeltaTable.new_length[11][6] == 0);

}  // namespace kx7
