/*
 * Turns calls for literals, matches and block headers into packed bits, and computes what a
 * decoder should make of them. A block header must come before its symbols, because the header
 * sets the code tables that the body is written with, and it also leaves the lengths that the next
 * delta header is measured against. Each symbol then passes through a table lookup into the shared
 * bit buffer, and finish() hands out the bytes. A request that cannot be encoded aborts the
 * process.
 */
#include "tests/support/stream_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kx7::testing {
namespace {

// Being noreturn, this lets delta_map and delta_value end in a call to it without returning a
// value.
[[noreturn]] void writer_misuse(const char* what) {
  std::fprintf(stderr, "stream_writer: %s\n", what);
  std::abort();
}

void put_coded(BitWriter& bits, const PrefixCode& code, uint16_t symbol) {
  // Length 0 marks an absent symbol. Without this check it would add no bits and the stream would
  // silently lose a symbol.
  if (symbol >= code.length.size() || code.length[symbol] == 0) {
    writer_misuse("symbol has no code in this block");
  }
  bits.put_bits(code.code[symbol], code.length[symbol]);
}

}  // namespace

void BitWriter::put_bits(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    word_ = static_cast<uint16_t>((word_ << 1) | ((value >> i) & 1));
    ++bit_count_;
    if (++word_fill_ == 16) {
      // The low byte goes first although bits fill the word from the top: a lone 1 bit, padded by
      // finish, becomes 0x8000 and is stored as 00 80.
      bytes_.push_back(static_cast<uint8_t>(word_));
      bytes_.push_back(static_cast<uint8_t>(word_ >> 8));
      word_ = 0;
      word_fill_ = 0;
    }
  }
}

std::vector<uint8_t> BitWriter::finish(int extra_words) {
  // Works on a copy, so padding never enters the writer's own state and more bits may follow a
  // call to finish.
  std::vector<uint8_t> result = bytes_;
  if (word_fill_ != 0) {
    auto word = static_cast<uint16_t>(word_ << (16 - word_fill_));
    result.push_back(static_cast<uint8_t>(word));
    result.push_back(static_cast<uint8_t>(word >> 8));
  }
  result.insert(result.end(), static_cast<size_t>(2 * extra_words), 0);
  return result;
}

PrefixCode canonical_code(const uint8_t* lengths, int n) {
  PrefixCode result;
  result.code.assign(n, 0);
  result.length.assign(lengths, lengths + n);
  uint32_t next = 0;
  for (int length = 1; length <= 13; ++length) {
    for (int s = 0; s < n; ++s) {
      if (lengths[s] == length) result.code[s] = static_cast<uint16_t>(next++);
    }
    // Moving to the next length appends a zero bit to the next free code. Lengths {2, 1, 2} give
    // symbol 1 the code 0, then symbols 0 and 2 the codes 10 and 11.
    next <<= 1;
  }
  return result;
}

Lengths default_lengths() {
  Lengths l{};
  auto fill = [&l](int from, int to, uint8_t length) {
    for (int s = from; s <= to; ++s) l[s] = length;
  };
  fill(0, 31, 9);
  // These single entries override the range filled just before, so they must stay after it.
  l[10] = l[12] = 7;
  l[32] = 7;
  fill(33, 127, 8);
  l[46] = l[58] = l[92] = 7;
  fill(128, 255, 10);
  fill(256, 271, 6);
  fill(272, 283, 7);
  fill(284, 289, 8);
  fill(290, 299, 9);
  fill(300, 315, 10);
  fill(316, 324, 4);
  fill(325, 333, 5);
  fill(334, 343, 6);
  return l;
}

// With previous 8, values 0, 1, 2, 3 give 8, 7, 9, 6. With previous 0 the walk starts at the end
// of the line, so value 1 gives 13.
uint8_t delta_map(uint8_t previous, uint8_t value) {
  // Lengths on the line 1..14 with 0 as 14; value v picks the v-th nearest
  // point, the smaller first on a tie.
  int p = previous == 0 ? 14 : previous;
  int seen = 0;
  for (int distance = 0; distance <= 13; ++distance) {
    int points[2] = {p - distance, p + distance};
    for (int i = 0; i < (distance == 0 ? 1 : 2); ++i) {
      if (points[i] < 1 || points[i] > 14) continue;
      if (seen++ == value) return static_cast<uint8_t>(points[i] == 14 ? 0 : points[i]);
    }
  }
  writer_misuse("delta value out of range");
}

// Inverts delta_map by search. The 14 values reach 14 different lengths, 0 to 13, so a match is
// unique and a wanted length above 13 aborts.
uint8_t delta_value(uint8_t previous, uint8_t wanted) {
  for (uint8_t v = 0; v < 14; ++v) {
    if (delta_map(previous, v) == wanted) return v;
  }
  writer_misuse("length out of range");
}

std::vector<int> sent_symbols(int group_flags) {
  std::vector<int> symbols;
  if (group_flags & 1) {
    for (int s = 0; s < 32; ++s) symbols.push_back(s);
  } else {
    // Without flag 1, just these four of the first 32 symbols are sent. Flags 0 send 188 symbols,
    // flags 3 all 344.
    for (int s : {9, 10, 12, 13}) symbols.push_back(s);
  }
  for (int s = 32; s < 128; ++s) symbols.push_back(s);
  if (group_flags & 2) {
    for (int s = 128; s < 256; ++s) symbols.push_back(s);
  }
  for (int s = 256; s < kAllSymbols; ++s) symbols.push_back(s);
  return symbols;
}

// The symbol holds the size class and top hex digit, the extra bits the rest. Distance 1000
// (0x3E8) gives symbol 285 + 3 = 288 with 8 extra bits of value 232.
Coded code_distance(uint32_t d) {
  if (d == 0 || d > 65535) writer_misuse("distance out of range");
  if (d < 16) return {static_cast<uint16_t>(255 + d), 0, 0};
  if (d < 256) return {static_cast<uint16_t>(270 + (d >> 4)), 4, d & 0xF};
  if (d < 4096) return {static_cast<uint16_t>(285 + (d >> 8)), 8, d & 0xFF};
  return {static_cast<uint16_t>(300 + (d >> 12)), 12, d & 0xFFF};
}

// Each range starts where the previous one runs out of extra values. Length 50 gives symbol 16 +
// 23 / 8 = 18 with extra 7, and length 100 gives symbol 24 with extra 9.
Coded code_length(uint32_t n) {
  if (n < 3 || n > 35482) writer_misuse("match length out of range");
  if (n <= 10) return {static_cast<uint16_t>(n - 3), 0, 0};
  if (n <= 26) return {static_cast<uint16_t>(8 + (n - 11) / 2), 1, (n - 11) % 2};
  if (n <= 90) return {static_cast<uint16_t>(16 + (n - 27) / 8), 3, (n - 27) % 8};
  if (n <= 154) return {24, 6, n - 91};
  if (n <= 666) return {25, 9, n - 155};
  if (n <= 2714) return {26, 11, n - 667};
  return {27, 15, n - 2715};
}

StreamWriter::StreamWriter() {
  // A first block with a delta header is therefore measured against the default lengths.
  previous_ = default_lengths();
  use_lengths(previous_);
}

void StreamWriter::use_lengths(const Lengths& lengths) {
  block_ = lengths;
  // The two alphabets get separate codes, each numbered from zero, so bits can only be read
  // knowing which alphabet is due.
  main_ = canonical_code(block_.data(), kMainSymbols);
  match_length_ = canonical_code(block_.data() + kMainSymbols, kLengthSymbols);
}

void StreamWriter::set_block_lengths(const Lengths& lengths) {
  previous_ = lengths;
  use_lengths(lengths);
}

void StreamWriter::default_block() {
  bits_.put_bits(0b10, 2);
  set_block_lengths(default_lengths());
}

void StreamWriter::raw_delta_block(int group_flags, const uint8_t* precode_lengths,
                                   const std::vector<uint8_t>& precode_symbols) {
  bits_.put_bits(0b11, 2);
  bits_.put_bits(static_cast<uint32_t>(group_flags), 2);
  for (int i = 0; i < kPreCodeSymbols; ++i) bits_.put_bits(precode_lengths[i], 3);
  PrefixCode pre = canonical_code(precode_lengths, kPreCodeSymbols);
  for (uint8_t symbol : precode_symbols) put_coded(bits_, pre, symbol);
}

void StreamWriter::delta_block(const Lengths& wanted, int group_flags, bool use_runs,
                               const uint8_t* precode_lengths) {
  std::vector<int> symbols = sent_symbols(group_flags);
  std::vector<bool> sent(kAllSymbols, false);
  std::vector<uint8_t> values;
  for (int s : symbols) {
    sent[s] = true;
    values.push_back(delta_value(previous_[s], wanted[s]));
  }
  for (int s = 0; s < kAllSymbols; ++s) {
    if (!sent[s] && wanted[s] != 0) writer_misuse("a symbol left out must have length 0");
  }
  std::vector<uint8_t> precode_symbols;
  uint8_t last_value = 0;
  for (size_t i = 0; i < values.size();) {
    size_t repeat = 0;
    // A run repeats the last value written singly, initially 0, so a header can open with a run.
    // The cap of 19 keeps the count symbol, repeat - 5, within 0..14. Unchanged lengths with flags
    // 3 give 344 zeros: 18 runs of 19 and two single zeros, 38 pre-code symbols.
    while (i + repeat < values.size() && values[i + repeat] == last_value && repeat < 19) {
      ++repeat;
    }
    if (use_runs && repeat >= 5) {
      precode_symbols.push_back(14);
      precode_symbols.push_back(static_cast<uint8_t>(repeat - 5));
      i += repeat;
    } else {
      precode_symbols.push_back(values[i]);
      last_value = values[i++];
    }
  }
  static constexpr uint8_t kFourBits[kPreCodeSymbols] = {4, 4, 4, 4, 4, 4, 4, 4,
                                                         4, 4, 4, 4, 4, 4, 4};
  raw_delta_block(group_flags, precode_lengths != nullptr ? precode_lengths : kFourBits,
                  precode_symbols);
  // Must follow the header, since the deltas above were taken against the old previous_.
  set_block_lengths(wanted);
}

void StreamWriter::end_stream() { bits_.put_bits(0, 1); }

void StreamWriter::main_symbol(uint16_t symbol) { put_coded(bits_, main_, symbol); }

void StreamWriter::length_symbol(uint16_t symbol) { put_coded(bits_, match_length_, symbol); }

void StreamWriter::literal(uint8_t byte) { main_symbol(byte); }

void StreamWriter::literals(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) literal(b);
}

void StreamWriter::match(uint32_t distance, uint32_t length) {
  // This distance would encode as symbol 315 with extra 2561, exactly what end_block writes.
  if (distance == 64001) writer_misuse("distance 64,001 is the end-of-block marker");
  Coded d = code_distance(distance);
  main_symbol(d.symbol);
  bits_.put_bits(d.extra, d.extra_bits);
  Coded n = code_length(length);
  length_symbol(n.symbol);
  bits_.put_bits(n.extra, n.extra_bits);
}

void StreamWriter::end_block(uint16_t length_symbol_value) {
  main_symbol(kEndOfBlockSymbol);
  bits_.put_bits(kEndOfBlockExtra, 12);
  length_symbol(length_symbol_value);
}

void TrackedWriter::note_halves(size_t before) {
  // Halves complete when the decoded count reaches 32,256 + k * 32,768.
  for (size_t t = 32256; t <= expected.size(); t += 32768) {
    // Only thresholds passed by the latest symbol count. One long match can pass two, and both
    // then record the same bit count.
    if (t > before) half_done_bits.push_back(bits().bit_count());
  }
}

void TrackedWriter::literal(uint8_t byte) {
  StreamWriter::literal(byte);
  expected.push_back(byte);
  note_halves(expected.size() - 1);
}

void TrackedWriter::literals(const std::vector<uint8_t>& bytes) {
  // Repeated here because the base version calls the base literal, which is not virtual and would
  // leave expected unchanged.
  for (uint8_t b : bytes) literal(b);
}

void TrackedWriter::match(uint32_t distance, uint32_t length) {
  StreamWriter::match(distance, length);
  size_t before = expected.size();
  for (uint32_t i = 0; i < length; ++i) {
    size_t at = expected.size();
    // Copying byte by byte lets a match read its own output: distance 1 repeats the last byte.
    expected.push_back(at >= distance ? expected[at - distance] : 0);
  }
  note_halves(before);
}

std::vector<size_t> expected_run_sizes(size_t total) {
  std::vector<size_t> sizes;
  size_t half = 32256;
  while (total > 0) {
    size_t n = std::min(total, half);
    sizes.push_back(n);
    total -= n;
    // Only the first run is shorter: 70,000 bytes give 32,256, 32,768 and 4,976.
    half = 32768;
  }
  return sizes;
}

std::vector<uint8_t> literal_stream(const std::vector<uint8_t>& data) {
  // Blocks of at most 20,000 literals, so any stream over that size spans
  // several blocks.
  constexpr size_t kBlock = 20000;
  StreamWriter w;
  // Empty data skips the loop and leaves just the final 0 bit, with its padding.
  for (size_t start = 0; start < data.size(); start += kBlock) {
    w.default_block();
    size_t end = std::min(data.size(), start + kBlock);
    for (size_t i = start; i < end; ++i) w.literal(data[i]);
    w.end_block();
  }
  w.end_stream();
  return w.finish();
}

}  // namespace kx7::testing
