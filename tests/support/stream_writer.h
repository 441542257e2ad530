// Writes compressed streams for tests: a bit writer in the stream's order
// (16-bit little-endian words, bits most significant first), canonical codes
// from code lengths, and a StreamWriter that knows the block headers, the
// main and match-length alphabets and the end-of-block marker, so a test can
// craft every form the decoder reads. Everything here is computed from the
// format's rules on its own, independently of the decoder's code.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/recording_io.h"

namespace kx7::testing {

inline constexpr int kMainSymbols = 316;
inline constexpr int kLengthSymbols = 28;
inline constexpr int kAllSymbols = kMainSymbols + kLengthSymbols;  // 344
inline constexpr int kPreCodeSymbols = 15;
inline constexpr int kEndOfBlockSymbol = 315;
inline constexpr uint16_t kEndOfBlockExtra = 2561;  // distance 64,001

using Lengths = std::array<uint8_t, kAllSymbols>;

class BitWriter {
 public:
  // Appends the low n bits of value (n 0..32), most significant first.
  void put_bits(uint32_t value, int n);
  uint64_t bit_count() const { return bit_count_; }
  // Pads the last word with zero bits and appends `extra_words` zero words,
  // so that a reader's look-ahead past the last bit finds bytes.
  std::vector<uint8_t> finish(int extra_words = 2);

 private:
  std::vector<uint8_t> bytes_;
  uint16_t word_ = 0;
  int word_fill_ = 0;
  uint64_t bit_count_ = 0;
};

// Canonical prefix code of `lengths` (0: symbol absent): codes in order of
// increasing length, equal lengths by increasing symbol.
struct PrefixCode {
  std::vector<uint16_t> code;
  std::vector<uint8_t> length;
};
PrefixCode canonical_code(const uint8_t* lengths, int n);

// The default code lengths and the delta mapping, from their rules.
Lengths default_lengths();
// new length = delta_map(previous, value); value 0..13.
uint8_t delta_map(uint8_t previous, uint8_t value);
// The value that turns `previous` into `wanted`.
uint8_t delta_value(uint8_t previous, uint8_t wanted);

// The symbols a delta header sends for group flags F, in sending order.
std::vector<int> sent_symbols(int group_flags);

// Distance and length codings: symbol, number of extra bits, extra value.
struct Coded {
  uint16_t symbol;
  int extra_bits;
  uint32_t extra;
};
Coded code_distance(uint32_t distance);  // 1..65,535
Coded code_length(uint32_t length);      // 3..35,482

class StreamWriter {
 public:
  StreamWriter();

  // Block headers. Each starts with the another-block bit 1.
  void default_block();  // bits 1, 0
  // A delta header that gives the block `wanted` against the previous
  // lengths. Symbols F leaves out must be 0 in `wanted`. `precode_lengths`
  // (15 values 0..7) defaults to 4 bits each; runs are used when `use_runs`.
  void delta_block(const Lengths& wanted, int group_flags, bool use_runs = true,
                   const uint8_t* precode_lengths = nullptr);
  // A delta header given as raw pre-code symbols (values 0..13, 14 = run
  // followed by its count symbol); the writer does not interpret them.
  // Afterwards call set_block_lengths with what the decoder will derive.
  void raw_delta_block(int group_flags, const uint8_t* precode_lengths,
                       const std::vector<uint8_t>& precode_symbols);
  void set_block_lengths(const Lengths& lengths);  // also the previous lengths
  void end_stream();                               // the final 0 bit

  // Block body, coded with the current block's lengths.
  void literal(uint8_t byte);
  void literals(const std::vector<uint8_t>& bytes);
  void match(uint32_t distance, uint32_t length);
  // Main symbol 315, 12 extra bits 2,561, then one match-length code.
  void end_block(uint16_t length_symbol = 0);
  void main_symbol(uint16_t symbol);
  void length_symbol(uint16_t symbol);

  const Lengths& block_lengths() const { return block_; }
  BitWriter& bits() { return bits_; }
  std::vector<uint8_t> finish(int extra_words = 2) { return bits_.finish(extra_words); }

 private:
  void use_lengths(const Lengths& lengths);

  BitWriter bits_;
  Lengths previous_;
  Lengths block_;
  PrefixCode main_;
  PrefixCode match_length_;
};

// A StreamWriter that also keeps the decoded stream its symbols stand for
// (a match copies byte i - distance, or 0 before the stream's start), and
// the bit count at which each 32 KB half of the window is completed.
class TrackedWriter : public StreamWriter {
 public:
  void literal(uint8_t byte);
  void literals(const std::vector<uint8_t>& bytes);
  void match(uint32_t distance, uint32_t length);

  std::vector<uint8_t> expected;
  std::vector<uint64_t> half_done_bits;

 private:
  void note_halves(size_t before);
};

// Sizes of the runs a decoder hands over for `total` decoded bytes.
std::vector<size_t> expected_run_sizes(size_t total);

// A whole well-formed stream decoding to `data`: default-length blocks of
// literals only, split into several blocks.
std::vector<uint8_t> literal_stream(const std::vector<uint8_t>& data);

}  // namespace kx7::testing
