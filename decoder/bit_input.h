// The bit reader of the compressed stream.
//
// Bytes arrive in blocks of 1,024 from a ByteSource and are read as 16-bit
// little-endian words whose bits are handed out most significant first. The
// reader keeps the next 13 bits ready in `lookahead`, so that one prefix-code
// symbol is a single table look-up. The decode loop runs the same steps on
// local copies of the four state fields (consume_in_place), so both users
// share one definition of the bit order.
#pragma once

#include <cstdint>

#include "common/endian.h"
#include "common/stream_format.h"
#include "decoder/stream_io.h"

namespace kx7 {

inline constexpr uint16_t kWordBufferBytes = 1024;
inline constexpr uint16_t kWordBufferWords = kWordBufferBytes / 2;
inline constexpr uint16_t kLastWordIndex = kWordBufferWords - 1;  // 511
// Every code fits the look-ahead: one table look-up per symbol.
inline constexpr unsigned kLookaheadBits = kMaxCodeLength;
inline constexpr uint16_t kLookaheadMask = (1u << kLookaheadBits) - 1;
// available_bits until a fill comes back short.
inline constexpr uint64_t kEndNotSeen = ~static_cast<uint64_t>(0);

struct BitInput {
  uint8_t* word_buffer;   // 512 little-endian words
  bool owns_buffer;       // word_buffer was allocated by init_bit_input
  uint16_t word_index;    // next word to take, 0..511
  uint16_t current_word;  // unread low bits of the last word taken
  uint8_t word_bits;      // how many low bits of current_word are unread, 1..16
  uint16_t lookahead;     // the next 13 bits; the next bit to be read is bit 12

  ByteSource* source;
  // Words of the stream that precede word_buffer[0].
  uint32_t buffer_base;
  // Bits the data holds in all, known once a fill has come back short.
  // Looking ahead past them is harmless; consuming them is damage.
  uint64_t available_bits;
};

// Starts reading at the source's current position. `buffer` is 1,024 bytes
// provided by the caller, or nullptr to have one allocated.
void init_bit_input(BitInput& in, ByteSource& source, uint8_t* buffer);
// The same for a source that stands at word bit / 16 of the stream; the
// bits of that word before `bit` are passed over.
void init_bit_input_at(BitInput& in, ByteSource& source, uint8_t* buffer, uint64_t bit);
void release_bit_input(BitInput& in);

inline uint16_t peek_bits(const BitInput& in) { return in.lookahead; }
void consume_bits(BitInput& in, unsigned n);  // n 0..13
uint16_t get_bits(BitInput& in, unsigned n);  // n 1..16
uint16_t next_word(BitInput& in);

// Reads the next 1,024 bytes of the stream into word_buffer, whose first
// word is word buffer_base of the stream. After a short fill the rest of the
// buffer is zero and available_bits is fixed.
void refill_word_buffer(BitInput& in);

// Bits consumed since the start of the stream, for a reader whose word
// index and word bits are as given (the fields or the decode loop's copies).
inline uint64_t consumed_bits(const BitInput& in, uint16_t word_index, uint8_t word_bits) {
  return (static_cast<uint64_t>(in.buffer_base) + word_index) * 16 - word_bits - kLookaheadBits;
}

// Ends the program with the damage message when bits beyond the end of the
// data have been consumed.
void fail_if_past_end(const BitInput& in, uint16_t word_index, uint8_t word_bits);
inline void fail_if_past_end(const BitInput& in) {
  fail_if_past_end(in, in.word_index, in.word_bits);
}

inline uint16_t buffer_word(const BitInput& in, uint16_t index) {
  return load_le16(in.word_buffer + 2 * index);
}

// next_word on a copy of word_index: the word buffer is refilled as soon as
// its last word has been taken.
[[gnu::always_inline]] inline uint16_t take_word(BitInput& in, uint16_t& word_index) {
  if (word_index == kLastWordIndex) {
    uint16_t kept = buffer_word(in, kLastWordIndex);
    in.buffer_base += kWordBufferWords;
    refill_word_buffer(in);
    word_index = 0;
    return kept;
  }
  return buffer_word(in, word_index++);
}

// consume_bits on copies of the four state fields.
[[gnu::always_inline]] inline void consume_in_place(BitInput& in, uint16_t& lookahead,
                                                    uint16_t& current_word, uint8_t& word_bits,
                                                    uint16_t& word_index, unsigned n) {
  unsigned c = word_bits;
  lookahead = static_cast<uint16_t>((lookahead << n) & kLookaheadMask);
  if (c > n) {
    word_bits = static_cast<uint8_t>(c - n);
    lookahead = static_cast<uint16_t>(lookahead | (current_word >> word_bits));
    current_word = static_cast<uint16_t>(current_word & (0xFFFFu >> (16 - word_bits)));
    return;
  }
  // The current word runs out: its c bits land just above the n - c bits
  // that the next word supplies.
  unsigned missing = n - c;
  lookahead = static_cast<uint16_t>(lookahead | (current_word << missing));
  current_word = take_word(in, word_index);
  word_bits = static_cast<uint8_t>(16 - missing);
  lookahead = static_cast<uint16_t>(lookahead | (static_cast<unsigned>(current_word) >> word_bits));
  current_word = static_cast<uint16_t>(current_word & (0xFFFFu >> (16 - word_bits)));
  if (word_index == 0) fail_if_past_end(in, word_index, word_bits);  // just refilled
}

// The bit reader's four state fields, as locals of a loop (the decode
// loop, the block-header reader).
struct LocalReader {
  uint16_t lookahead;
  uint16_t current_word;
  uint8_t word_bits;
  uint16_t word_index;

  static LocalReader load(const BitInput& in) {
    return {in.lookahead, in.current_word, in.word_bits, in.word_index};
  }
  [[gnu::always_inline]] void consume(BitInput& in, unsigned n) {
    consume_in_place(in, lookahead, current_word, word_bits, word_index, n);
  }
  [[gnu::always_inline]] uint16_t get(BitInput& in, unsigned n) {  // n 1..13
    auto value = static_cast<uint16_t>(lookahead >> (kLookaheadBits - n));
    consume(in, n);
    return value;
  }
  void store(BitInput& in) const {
    in.lookahead = lookahead;
    in.current_word = current_word;
    in.word_bits = word_bits;
    in.word_index = word_index;
  }
};

}  // namespace kx7
