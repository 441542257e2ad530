#include "decoder/decode_fast.h"

#include <cstring>

#include "decoder/decode_step.h"

namespace kx7 {
namespace {

using namespace decode_detail;

// The fast loop starts a symbol only while fewer bits than this have been
// consumed from the word buffer: a symbol takes at most 53 bits and the
// bit buffer loads four words ahead, so it never reads past word 511 and
// never reaches the bit at which the step-by-step reader takes word 511
// and refills the buffer from the source.
constexpr int kFastEndBits = 496 * 16;
static_assert(kFastEndBits + 53 + 48 + 64 <= kLastWordIndex * 16);

struct LengthCoding {
  uint16_t base;
  uint8_t extra_bits;
};

constexpr LengthCoding length_coding(unsigned symbol) {
  if (symbol < 8) return {static_cast<uint16_t>(symbol + 3), 0};
  if (symbol < 16) return {static_cast<uint16_t>(11 + 2 * (symbol - 8)), 1};
  if (symbol < 24) return {static_cast<uint16_t>(27 + 8 * (symbol - 16)), 3};
  constexpr LengthCoding kLong[] = {{91, 6}, {155, 9}, {667, 11}, {2715, 15}};
  return kLong[symbol - 24];
}

// The next four words of the buffer, first word in the top 16 bits.
inline uint64_t load_four_words(const uint8_t* words, int index) {
  uint64_t x = load_le64(words + 2 * index);
  x = (x >> 32) | (x << 32);
  return ((x & 0xFFFF0000FFFF0000ull) >> 16) | ((x & 0x0000FFFF0000FFFFull) << 16);
}

// The bit buffer: `count` valid bits at the top of `bits`, the next bit to
// read in bit 63; `index` is the next word of the buffer to load.
struct BitBuffer {
  uint64_t bits;
  int count;
  int index;

  [[gnu::always_inline]] void refill(const uint8_t* words) {
    if (count > 48) return;
    // Whole words fill up to 64 bits; the bits below `count` that come
    // along are the next word's own and are loaded again later.
    bits |= load_four_words(words, index) >> count;
    int taken = (64 - count) >> 4;
    index += taken;
    count += taken * 16;
  }
  [[gnu::always_inline]] uint32_t take(unsigned n) {  // n 0..15
    auto value = static_cast<uint32_t>((bits >> 1) >> (63 - n));
    bits <<= n;
    count -= static_cast<int>(n);
    return value;
  }
  int consumed() const { return index * 16 - count; }
};

[[gnu::always_inline]] inline void copy_match(uint8_t* bytes, uint16_t pos, uint32_t distance,
                                              uint32_t n) {
  auto from = static_cast<uint16_t>(pos - distance);
  // The destination never wraps here: the copy stays inside its half.
  if (distance >= 8 && from + n <= kWindowSize) {
    uint8_t* to = bytes + pos;
    const uint8_t* source = bytes + from;
    for (; n >= 8; n -= 8, to += 8, source += 8) std::memcpy(to, source, 8);
    for (; n != 0; --n) *to++ = *source++;
  } else if (distance == 1) {
    std::memset(bytes + pos, bytes[from], n);
  } else {
    for (; n != 0; --n, ++pos) bytes[pos] = bytes[static_cast<uint16_t>(pos - distance)];
  }
}

// Decodes symbols while that is safe and leaves the reader and the window
// position exactly as the step-by-step loop would have them. A symbol that
// would complete the half being filled, the end-of-block marker and table
// entries outside the code are left undone for the step-by-step loop.
void run_fast(const BitInput& in, const FastTables& fast, LocalReader& r, LocalWindow& w) {
  const uint8_t* words = in.word_buffer;
  BitBuffer b{(static_cast<uint64_t>(r.lookahead) << 51) |
                  (static_cast<uint64_t>(r.current_word) << (51 - r.word_bits)),
              13 + r.word_bits, r.word_index};
  uint8_t* const bytes = w.bytes;
  uint16_t pos = w.pos;
  const auto fill_start = static_cast<uint16_t>(w.boundary ^ kHalfBit);

  while (b.consumed() < kFastEndBits) {
    b.refill(words);
    const BitBuffer saved = b;
    uint32_t entry = fast.main_entry[b.bits >> 51];
    unsigned length = entry & 15;
    if (length == 0) break;
    b.take(length);
    if ((entry & kFastMatch) == 0) {
      if (static_cast<uint16_t>(pos - fill_start) == kHalfSize - 1) {
        b = saved;
        break;
      }
      bytes[pos++] = static_cast<uint8_t>(entry >> 16);
      continue;
    }
    uint32_t distance = (entry >> 16) + b.take((entry >> 8) & 15);
    b.refill(words);
    uint32_t length_entry = fast.match_length_entry[b.bits >> 51];
    if (distance == kEndOfBlockDistance || (length_entry & 15) == 0) {
      b = saved;
      break;
    }
    b.take(length_entry & 15);
    uint32_t n = (length_entry >> 16) + b.take((length_entry >> 8) & 15);
    if (static_cast<uint16_t>(pos - fill_start) + n >= kHalfSize) {
      b = saved;
      break;
    }
    copy_match(bytes, pos, distance, n);
    pos = static_cast<uint16_t>(pos + n);
  }

  // Back to the reader's form: `lookahead` the next 13 bits, then the rest
  // of the last word taken.
  b.refill(words);
  int consumed = b.consumed();
  int taken = (consumed + 29) >> 4;  // words of this buffer taken
  int word_bits = taken * 16 - consumed - 13;
  r.lookahead = static_cast<uint16_t>(b.bits >> 51);
  r.current_word = static_cast<uint16_t>((b.bits << 13) >> (64 - word_bits));
  r.word_bits = static_cast<uint8_t>(word_bits);
  r.word_index = static_cast<uint16_t>(taken);
  w.pos = pos;
}

}  // namespace

void build_fast_tables(const DecodeTable& main_table, const DecodeTable& match_length_table,
                       FastTables& fast) {
  for (unsigned e = 0; e < kTableEntries; ++e) {
    uint32_t symbol = main_table.entry_symbol[e];
    uint32_t length = main_table.entry_length[e];
    if (length == 0 || symbol >= 316) {
      fast.main_entry[e] = 0;
    } else if (symbol < 256) {
      fast.main_entry[e] = length | (symbol << 16);
    } else {
      uint32_t group = (symbol - 256) / 15;
      uint32_t leading = (symbol - 256) % 15 + 1;
      fast.main_entry[e] = length | kFastMatch | (4 * group << 8) | ((leading << (4 * group)) << 16);
    }
  }
  for (unsigned e = 0; e < kTableEntries; ++e) {
    uint32_t symbol = match_length_table.entry_symbol[e];
    uint32_t length = match_length_table.entry_length[e];
    if (length == 0 || symbol >= 28) {
      fast.match_length_entry[e] = 0;
    } else {
      LengthCoding coding = length_coding(symbol);
      fast.match_length_entry[e] =
          length | (static_cast<uint32_t>(coding.extra_bits) << 8) | (coding.base << 16u);
    }
  }
}

int decode_block_fast(BitInput& in, const DecodeTable& main_table,
                      const DecodeTable& match_length_table, const FastTables& fast,
                      OutputWindow& window) {
  LocalReader r = LocalReader::load(in);
  LocalWindow w{window.bytes, window.write_pos, window.boundary};
  for (;;) {
    if (r.word_index * 16 - r.word_bits - 13 < kFastEndBits) run_fast(in, fast, r, w);
    int result = step_symbol(in, r, main_table, match_length_table, window, w);
    if (result != kGoOn) return result;
  }
}

}  // namespace kx7
