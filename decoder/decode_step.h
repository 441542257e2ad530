// One symbol of the decode loop, step by step: shared by decode_block and
// by the fast loop, which hands every symbol near a flush, a word-buffer
// refill, a block end or damage to this step.
#pragma once

#include <cstdint>

#include "common/fatal.h"
#include "common/messages.h"
#include "decoder/bit_input.h"
#include "decoder/decode_table.h"
#include "decoder/output_window.h"

namespace kx7 {
namespace decode_detail {

inline constexpr uint32_t kEndOfBlockDistance = 64001;
inline constexpr int kGoOn = -1;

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

// Symbol 256 + 15 g + (k - 1): distance k * 16^g plus 4 g extra bits.
// Uncovered table entries (symbol 0xFFFF) end here as damage.
[[gnu::always_inline]] inline uint32_t read_distance(BitInput& in, LocalReader& r,
                                                     uint16_t symbol) {
  if (symbol < 271) return symbol - 255u;
  if (symbol < 286) return (symbol - 270u) * 16 + r.get(in, 4);
  if (symbol < 301) return (symbol - 285u) * 256 + r.get(in, 8);
  if (symbol < 316) return (symbol - 300u) * 4096 + r.get(in, 12);
  damaged();
}

[[gnu::always_inline]] inline uint32_t read_length(BitInput& in, LocalReader& r, uint16_t symbol) {
  if (symbol < 8) return symbol + 3u;
  if (symbol < 16) return 11 + 2 * (symbol - 8u) + r.get(in, 1);
  if (symbol < 24) return 27 + 8 * (symbol - 16u) + r.get(in, 3);
  switch (symbol) {
    case 24:
      return 91 + r.get(in, 6);
    case 25:
      return 155 + r.get(in, 9);
    case 26:
      return 667 + r.get(in, 11);
    case 27: {
      // 15 extra bits, read as 13 and then 2: the look-ahead holds 13.
      uint32_t high = r.get(in, 13);
      return 2715 + high * 4 + r.get(in, 2);
    }
    default:
      damaged();
  }
}

// Stores the loop's state back, checks that no bit past the end of the
// data has been consumed, and hands over the completed half. 1 when the
// limit has been reached.
inline int flush_completed_half(BitInput& in, const LocalReader& r, OutputWindow& window,
                                LocalWindow& w) {
  r.store(in);
  window.write_pos = w.pos;
  fail_if_past_end(in);
  int reached = flush_half(window);
  w.boundary = window.boundary;
  return reached;
}

// Decodes one literal, match or end-of-block marker. Returns kGoOn, or the
// block's result: 0 at the end-of-block marker, 1 at the output limit.
template <typename Tables>
[[gnu::always_inline]] inline int step_symbol(BitInput& in, LocalReader& r, const Tables& tables,
                                              OutputWindow& window, LocalWindow& w) {
  uint8_t* const bytes = w.bytes;
  uint16_t look = r.lookahead;
  uint16_t symbol = tables.main_symbol(look);
  r.consume(in, tables.main_length(look));
  if (symbol < 256) {
    bytes[w.pos++] = static_cast<uint8_t>(symbol);
  } else {
    uint32_t distance = read_distance(in, r, symbol);
    look = r.lookahead;
    uint16_t length_symbol = tables.length_symbol(look);
    if (length_symbol >= 28) damaged();
    r.consume(in, tables.length_length(look));
    if (distance == kEndOfBlockDistance) {
      // The marker's length code is read and ignored; the next header
      // starts on the next bit.
      r.store(in);
      window.write_pos = w.pos;
      fail_if_past_end(in);
      return 0;
    }
    uint32_t n = read_length(in, r, length_symbol);
    // A copy that would also fill the other half's last byte: hand over
    // the half being filled as soon as the copy completes it, before the
    // copy comes round to overwrite it.
    auto offset = static_cast<uint16_t>(w.pos - (w.boundary ^ kHalfBit));
    if (offset + n > 65535) {
      uint32_t first = kHalfSize - offset;
      for (uint32_t i = 0; i < first; ++i, ++w.pos) {
        bytes[w.pos] = bytes[static_cast<uint16_t>(w.pos - distance)];
      }
      n -= first;
      if (flush_completed_half(in, r, window, w)) return 1;
    }
    do {
      bytes[w.pos] = bytes[static_cast<uint16_t>(w.pos - distance)];
      ++w.pos;
    } while (--n != 0);
  }
  if ((w.pos & kHalfBit) == w.boundary && flush_completed_half(in, r, window, w)) return 1;
  return kGoOn;
}

}  // namespace decode_detail
}  // namespace kx7
