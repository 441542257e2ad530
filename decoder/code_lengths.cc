#include "decoder/code_lengths.h"

#include <cstring>

#include "common/fatal.h"
#include "common/messages.h"

namespace kx7 {
namespace {

// Lengths 1..13 and 0 (absent) lie on the line 1..14 with 0 as 14.
constexpr int kAbsentPoint = 14;

uint16_t decode_pre_code(BitInput& in, const DecodeTable& table, uint8_t* scratch) {
  uint16_t w = peek_bits(in);
  uint16_t symbol = table.entry_symbol[w];
  if (symbol >= kPreCodeSymbols) {
    checked_free(scratch);
    FatalError(kExitDamaged, kMsgDamaged);
  }
  consume_bits(in, table.entry_length[w]);
  return symbol;
}

// The symbols a header sends values for, in sending order.
uint16_t sent_symbol(unsigned group_flags, uint16_t i) {
  if ((group_flags & 1) == 0) {
    static constexpr uint8_t kFewControls[] = {9, 10, 12, 13};
    if (i < 4) return kFewControls[i];
    i = static_cast<uint16_t>(i - 4 + 32);
  }
  if ((group_flags & 2) == 0 && i >= 128) i = static_cast<uint16_t>(i + 128);
  return i;
}

}  // namespace

void build_delta_table(DeltaTable& table) {
  for (int previous = 0; previous < static_cast<int>(kDeltaRows); ++previous) {
    int p = previous == 0 ? kAbsentPoint : previous;
    int value = 0;
    table.new_length[previous][value++] = static_cast<uint8_t>(previous);
    // The other points by increasing distance, the smaller first on a tie.
    for (int distance = 1; value < static_cast<int>(kDeltaRows); ++distance) {
      const int points[2] = {p - distance, p + distance};
      for (int point : points) {
        if (point < 1 || point > kAbsentPoint) continue;
        table.new_length[previous][value++] = static_cast<uint8_t>(point % kAbsentPoint);
      }
    }
  }
}

void set_default_lengths(CodeLengthState& state) { state.previous_lengths = kDefaultLengths; }

void init_code_lengths(CodeLengthState& state) {
  build_delta_table(state.delta_table);
  set_default_lengths(state);
}

void read_code_lengths(CodeLengthState& state, BitInput& in, const DecodeTable& pre_code_table,
                       CodeLengths& out) {
  if (get_bits(in, 1) == 0) {
    set_default_lengths(state);
    out = state.previous_lengths;
    return;
  }
  unsigned group_flags = get_bits(in, 2);
  uint16_t count = kCodeLengthCount;
  if ((group_flags & 1) == 0) count -= 28;
  if ((group_flags & 2) == 0) count -= 128;

  uint8_t pre_code_lengths[kPreCodeSymbols];
  for (uint8_t& length : pre_code_lengths) length = static_cast<uint8_t>(get_bits(in, 3));
  build_decode_table(kPreCodeSymbols, pre_code_lengths, pre_code_table);

  auto* values = static_cast<uint8_t*>(checked_alloc(kCodeLengthCount));
  uint8_t last_value = 0;
  for (uint16_t stored = 0; stored < count;) {
    uint16_t symbol = decode_pre_code(in, pre_code_table, values);
    if (symbol != kRunSymbol) {
      last_value = static_cast<uint8_t>(symbol);
      values[stored++] = last_value;
      continue;
    }
    // A run repeats the last value 5..19 times; what overshoots is dropped.
    unsigned repeat = decode_pre_code(in, pre_code_table, values) + 5u;
    for (; repeat != 0 && stored < count; --repeat) values[stored++] = last_value;
  }

  std::memset(out.length, 0, sizeof(out.length));
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t s = sent_symbol(group_flags, i);
    out.length[s] = state.delta_table.new_length[state.previous_lengths.length[s]][values[i]];
  }
  state.previous_lengths = out;
  checked_free(values);
}

int read_block_lengths(CodeLengthState& state, BitInput& in, const DecodeTable& pre_code_table) {
  uint16_t another_block = get_bits(in, 1);
  fail_if_past_end(in);
  if (another_block == 0) return 0;
  read_code_lengths(state, in, pre_code_table, state.block_lengths);
  fail_if_past_end(in);
  return 1;
}

int read_block_header(CodeLengthState& state, BitInput& in, const DecodeTable& main_table,
                      const DecodeTable& match_length_table) {
  if (read_block_lengths(state, in, main_table) == 0) return 0;
  build_decode_table(kMainSymbols, state.block_lengths.length, main_table);
  build_decode_table(kMatchLengthSymbols, state.block_lengths.length + kMainSymbols,
                     match_length_table);
  return 1;
}

}  // namespace kx7
