/*
 * Fills, positions and releases the bit reader. Short fills are padded with zeros, so reading can
 * run past the end until fail_if_past_end compares the position with available_bits. Consuming
 * bits makes that comparison only after a refill.
 */
#include "decoder/bit_input.h"

#include <cstring>

#include "common/fatal.h"
#include "common/messages.h"

namespace kx7 {

void refill_word_buffer(BitInput& in) {
  uint16_t count = in.source->fill_bytes(in.word_buffer, kWordBufferBytes);
  if (count < kWordBufferBytes) {
    std::memset(in.word_buffer + count, 0, kWordBufferBytes - count);
    // An odd last byte is the low half of a word whose high half, read
    // first, is missing: only whole words count as data.
    if (in.available_bits == kEndNotSeen) {
      // With buffer_base 512 and count 101, this gives (1024 + 100) * 8 = 8992 bits.
      in.available_bits = (static_cast<uint64_t>(in.buffer_base) * 2 + (count & ~1u)) * 8;
    }
  }
}

uint16_t next_word(BitInput& in) {
  uint16_t index = in.word_index;
  uint16_t word = take_word(in, index);
  in.word_index = index;
  return word;
}

void init_bit_input(BitInput& in, ByteSource& source, uint8_t* buffer) {
  init_bit_input_at(in, source, buffer, 0);
}

void init_bit_input_at(BitInput& in, ByteSource& source, uint8_t* buffer, uint64_t bit) {
  in.owns_buffer = buffer == nullptr;
  in.word_buffer =
      buffer != nullptr ? buffer : static_cast<uint8_t*>(checked_alloc(kWordBufferBytes));
  in.source = &source;
  // Set before the refill, which needs both fields if the first fill is already short.
  in.buffer_base = static_cast<uint32_t>(bit / 16);
  in.available_bits = kEndNotSeen;
  refill_word_buffer(in);
  in.word_index = 0;
  in.current_word = next_word(in);
  in.word_bits = 16;
  in.lookahead = 0;
  // Moves 13 bits into the empty look-ahead, leaving word_bits 3, so consumed_bits starts at 16 -
  // 3 - 13 = 0.
  consume_bits(in, kLookaheadBits);
  // The bits before `bit` in its word, in steps the look-ahead can take.
  const unsigned within = bit % 16;
  // For bit 31, `within` is 15, taken as 13 and then 2.
  consume_bits(in, within < kLookaheadBits ? within : kLookaheadBits);
  if (within > kLookaheadBits) consume_bits(in, within - kLookaheadBits);
}

void release_bit_input(BitInput& in) {
  if (in.owns_buffer) checked_free(in.word_buffer);
  in.word_buffer = nullptr;
  in.owns_buffer = false;
}

void consume_bits(BitInput& in, unsigned n) {
  consume_in_place(in, in.lookahead, in.current_word, in.word_bits, in.word_index, n);
}

uint16_t get_bits(BitInput& in, unsigned n) {
  // The look-ahead holds only 13 bits, so 16 are read as 8 and 8, high part first.
  if (n >= 14) {
    uint16_t high = get_bits(in, n - 8);
    return static_cast<uint16_t>((high << 8) | get_bits(in, 8));
  }
  auto value = static_cast<uint16_t>(in.lookahead >> (kLookaheadBits - n));
  consume_bits(in, n);
  return value;
}

void fail_if_past_end(const BitInput& in, uint16_t word_index, uint8_t word_bits) {
  // Equality passes: the last bit may be consumed.
  if (consumed_bits(in, word_index, word_bits) > in.available_bits) {
    FatalError(kExitDamaged, kMsgDamaged);
  }
}

}  // namespace kx7
