#include "decoder/code_lengths.h"

#include <cstring>

#include "common/fatal.h"
#include "common/messages.h"

namespace kx7 {
namespace {

// No pre-code is longer than 7 bits, so a table of 128 entries, indexed by
// the first 7 bits of the look-ahead, decodes it exactly as a full 13-bit
// table would.
constexpr unsigned kPreCodeBits = kMaxPreCodeLength;
constexpr unsigned kPreCodeEntries = 1u << kPreCodeBits;
constexpr uint8_t kPreCodeUncovered = 0xFF;

struct PreCodeTable {
  uint8_t symbol[kPreCodeEntries];  // kPreCodeUncovered beyond the code
  uint8_t length[kPreCodeEntries];  // 0 beyond the code
};

// The canonical code (by length, then by symbol), as build_decode_table
// lays it out, scaled down by 64; over-subscribed lengths are damage.
void build_pre_code_table(const uint8_t* lengths, PreCodeTable& table) {
  uint32_t filled = 0;
  for (unsigned s = 0; s < kPreCodeSymbols; ++s) {
    if (lengths[s] != 0) filled += kPreCodeEntries >> lengths[s];
  }
  if (filled > kPreCodeEntries) FatalError(kExitDamaged, kMsgDamaged);
  uint32_t p = 0;
  for (unsigned length = 1; length <= kPreCodeBits; ++length) {
    const uint32_t span = kPreCodeEntries >> length;
    for (unsigned s = 0; s < kPreCodeSymbols; ++s) {
      if (lengths[s] != length) continue;
      std::memset(table.symbol + p, static_cast<int>(s), span);
      std::memset(table.length + p, static_cast<int>(length), span);
      p += span;
    }
  }
  std::memset(table.symbol + p, kPreCodeUncovered, kPreCodeEntries - p);
  std::memset(table.length + p, 0, kPreCodeEntries - p);
}

// One pre-code symbol through the reader's fields held as locals: inlined,
// so that they stay in registers through a header's few hundred symbols.
[[gnu::always_inline]] inline uint16_t decode_pre_code(BitInput& in, LocalReader& r,
                                                       const PreCodeTable& table) {
  const unsigned w = r.lookahead >> (kLookaheadBits - kPreCodeBits);
  const uint8_t symbol = table.symbol[w];
  if (symbol >= kPreCodeSymbols) FatalError(kExitDamaged, kMsgDamaged);
  r.consume(in, table.length[w]);
  return symbol;
}

// The number of values each F sends.
constexpr uint16_t kSentCounts[4] = {sent_count(0), sent_count(1), sent_count(2), sent_count(3)};

}  // namespace

void set_default_lengths(CodeLengthState& state) { state.previous_lengths = kDefaultLengths; }

void init_code_lengths(CodeLengthState& state) {
  build_delta_table(state.delta_table);
  set_default_lengths(state);
}

void read_code_lengths(CodeLengthState& state, BitInput& in, CodeLengths& out) {
  if (get_bits(in, 1) == 0) {
    set_default_lengths(state);
    out = state.previous_lengths;
    return;
  }
  const unsigned group_flags = get_bits(in, kGroupFlagBits);
  const uint16_t count = kSentCounts[group_flags];

  uint8_t pre_code_lengths[kPreCodeSymbols];
  for (uint8_t& length : pre_code_lengths) {
    length = static_cast<uint8_t>(get_bits(in, kPreCodeLengthBits));
  }
  PreCodeTable pre_code;
  build_pre_code_table(pre_code_lengths, pre_code);

  uint8_t values[kCodeLengthCount];
  LocalReader r = LocalReader::load(in);
  uint8_t last_value = 0;
  for (uint16_t stored = 0; stored < count;) {
    uint16_t symbol = decode_pre_code(in, r, pre_code);
    if (symbol != kRunSymbol) {
      last_value = static_cast<uint8_t>(symbol);
      values[stored++] = last_value;
      continue;
    }
    // What a run stores beyond the count is dropped.
    unsigned repeat = decode_pre_code(in, r, pre_code) + kShortestRun;
    for (; repeat != 0 && stored < count; --repeat) values[stored++] = last_value;
  }
  r.store(in);

  // Symbols not sent get length 0.
  uint16_t s = 0, i = 0;
  for (const SymbolRun& run : kSymbolRuns) {
    const bool sent = is_sent(group_flags, run);
    for (; s < run.end; ++s) {
      out.length[s] =
          sent ? state.delta_table.new_length[state.previous_lengths.length[s]][values[i++]] : 0;
    }
  }
  state.previous_lengths = out;
}

bool read_block_lengths(CodeLengthState& state, BitInput& in) {
  uint16_t another_block = get_bits(in, 1);
  fail_if_past_end(in);
  if (another_block == 0) return false;
  read_code_lengths(state, in, state.block_lengths);
  fail_if_past_end(in);
  return true;
}

bool read_block_header(CodeLengthState& state, BitInput& in, const DecodeTable& main_table,
                       const DecodeTable& match_length_table) {
  if (!read_block_lengths(state, in)) return false;
  build_decode_table(kMainSymbols, state.block_lengths.length, main_table);
  build_decode_table(kMatchLengthSymbols, state.block_lengths.length + kMainSymbols,
                     match_length_table);
  return true;
}

}  // namespace kx7
