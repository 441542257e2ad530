// One symbol of the decode loop, step by step: shared by decode_block and
// by the fast loop, which hands every symbol near a flush, a word-buffer
// refill, a block end or damage to this step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/stream_format.h"
#include "decoder/bit_input.h"
#include "decoder/decode_table.h"
#include "decoder/output_window.h"

namespace kx7 {
namespace decode_detail {

[[noreturn, gnu::cold]] inline void damaged() { FatalError(kExitDamaged, kMsgDamaged); }

// The step reads its codes through a table view: symbol and code length
// per look-ahead value. This one reads a block's two DecodeTables.
struct DecodeTableView {
  const DecodeTable& main_table;
  const DecodeTable& match_length_table;

  uint16_t main_symbol(uint16_t look) const { return main_table.entry_symbol[look]; }
  uint8_t main_length(uint16_t look) const { return main_table.entry_length[look]; }
  uint16_t length_symbol(uint16_t look) const { return match_length_table.entry_symbol[look]; }
  uint8_t length_length(uint16_t look) const { return match_length_table.entry_length[look]; }
};

// The window's write position and boundary, as locals of the loop.
struct LocalWindow {
  uint8_t* bytes;
  uint16_t pos;
  uint16_t boundary;
};

// Extra bits of a count fixed at compile time: at most 13 in one read, as
// the look-ahead holds 13.
template <unsigned kBits>
[[gnu::always_inline]] inline uint32_t read_extra(BitInput& in, LocalReader& r) {
  if constexpr (kBits == 0) {
    return 0;
  } else if constexpr (kBits <= kLookaheadBits) {
    return r.get(in, kBits);
  } else {
    const uint32_t high = r.get(in, kLookaheadBits);
    return (high << (kBits - kLookaheadBits)) + r.get(in, kBits - kLookaheadBits);
  }
}

// The end of the run of codings from `first` on with its count of extra
// bits; within a run the bases step by the span of the extra bits.
template <size_t kSize>
constexpr unsigned run_end(const std::array<SymbolCoding, kSize>& codings, unsigned first) {
  unsigned end = first + 1;
  while (end < kSize && codings[end].extra_bits == codings[first].extra_bits) {
    if (codings[end].base != codings[end - 1].base + (1u << codings[first].extra_bits)) break;
    ++end;
  }
  return end;
}

// The distance or length a symbol codes, its coding being entry
// `symbol - kFirstSymbol` of `kCodings`: one branch per run, each reading
// its extra bits with a count fixed at compile time, so that every read is
// a few constant shifts. A symbol beyond the table (an uncovered table
// entry) is damage.
template <const auto& kCodings, unsigned kFirstSymbol, unsigned kFirst = 0>
[[gnu::always_inline]] inline uint32_t read_coded(BitInput& in, LocalReader& r, unsigned symbol) {
  if constexpr (kFirst == kCodings.size()) {
    damaged();
  } else {
    constexpr unsigned kBits = kCodings[kFirst].extra_bits;
    constexpr unsigned kEnd = run_end(kCodings, kFirst);
    if (symbol < kFirstSymbol + kEnd) {
      // base + (symbol - first) * 2^bits, folded into one constant.
      constexpr uint32_t kOffset = kCodings[kFirst].base - ((kFirstSymbol + kFirst) << kBits);
      return (symbol << kBits) + kOffset + read_extra<kBits>(in, r);
    }
    return read_coded<kCodings, kFirstSymbol, kEnd>(in, r, symbol);
  }
}

[[gnu::always_inline]] inline uint32_t read_distance(BitInput& in, LocalReader& r,
                                                     uint16_t main_symbol) {
  return read_coded<kDistanceCodings, kLiteralSymbols>(in, r, main_symbol);
}
[[gnu::always_inline]] inline uint32_t read_length(BitInput& in, LocalReader& r,
                                                   uint16_t length_symbol) {
  return read_coded<kLengthCodings, 0>(in, r, length_symbol);
}

// The count of extra bits of entry `index`, one comparison per run. Not a
// look-up: in a position-independent build a table's address would hold a
// register through the whole loop.
template <const auto& kCodings, unsigned kFirst = 0>
[[gnu::always_inline]] inline unsigned extra_bits_of(unsigned index) {
  if constexpr (kFirst == kCodings.size()) {
    return 0;
  } else {
    constexpr unsigned kEnd = run_end(kCodings, kFirst);
    if (index < kEnd) return kCodings[kFirst].extra_bits;
    return extra_bits_of<kCodings, kEnd>(index);
  }
}

// Stores the loop's state back, checks that no bit past the end of the
// data has been consumed, and hands over the completed half.
inline Decoded flush_completed_half(BitInput& in, const LocalReader& r, OutputWindow& window,
                                    LocalWindow& w) {
  r.store(in);
  window.write_pos = w.pos;
  fail_if_past_end(in);
  const Decoded result = flush_half(window);
  w.boundary = window.boundary;
  return result;
}

// Decodes one literal, match or end-of-block marker.
template <typename Tables>
[[gnu::always_inline]] inline Decoded step_symbol(BitInput& in, LocalReader& r,
                                                  const Tables& tables, OutputWindow& window,
                                                  LocalWindow& w) {
  uint8_t* const bytes = w.bytes;
  uint16_t look = r.lookahead;
  uint16_t symbol = tables.main_symbol(look);
  r.consume(in, tables.main_length(look));
  if (symbol < kLiteralSymbols) {
    bytes[w.pos++] = static_cast<uint8_t>(symbol);
  } else {
    uint32_t distance = read_distance(in, r, symbol);
    look = r.lookahead;
    uint16_t length_symbol = tables.length_symbol(look);
    if (length_symbol >= kMatchLengthSymbols) damaged();
    r.consume(in, tables.length_length(look));
    if (distance == kEndOfBlockDistance) {
      // The marker's length code is read and ignored; the next header
      // starts on the next bit.
      r.store(in);
      window.write_pos = w.pos;
      fail_if_past_end(in);
      return Decoded::end_of_block;
    }
    uint32_t n = read_length(in, r, length_symbol);
    // A copy that would also fill the other half's last byte: hand over
    // the half being filled as soon as the copy completes it, before the
    // copy comes round to overwrite it.
    auto offset = static_cast<uint16_t>(w.pos - (w.boundary ^ kHalfBit));
    if (offset + n > kWindowSize - 1) {
      uint32_t first = kHalfSize - offset;
      for (uint32_t i = 0; i < first; ++i, ++w.pos) {
        bytes[w.pos] = bytes[static_cast<uint16_t>(w.pos - distance)];
      }
      n -= first;
      if (flush_completed_half(in, r, window, w) == Decoded::output_limit) {
        return Decoded::output_limit;
      }
    }
    do {
      bytes[w.pos] = bytes[static_cast<uint16_t>(w.pos - distance)];
      ++w.pos;
    } while (--n != 0);
  }
  if ((w.pos & kHalfBit) == w.boundary &&
      flush_completed_half(in, r, window, w) == Decoded::output_limit) {
    return Decoded::output_limit;
  }
  return Decoded::go_on;
}

}  // namespace decode_detail
}  // namespace kx7
