#include "decoder/decode_fast.h"

#include <cstring>

#include "decoder/decode_step.h"

namespace kx7 {
namespace {

using namespace decode_detail;

// The fast loop starts a symbol only while fewer bits than this have been
// consumed from the word buffer. A symbol takes at most 53 bits, the bit
// buffer holds at most 63 unconsumed bits and a refill loads four words
// from there, so the loop never reads word 511 and never reaches the bit
// (16 * 511 - 13) at which the step-by-step reader takes word 511 and
// refills the buffer from the source.
constexpr int kFastEndBits = 496 * 16;
static_assert(kFastEndBits + 53 + 63 + 64 <= kLastWordIndex * 16);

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

struct LengthCodings {
  LengthCoding coding[28];
};
constexpr LengthCodings make_length_codings() {
  LengthCodings all{};
  for (unsigned s = 0; s < 28; ++s) all.coding[s] = length_coding(s);
  return all;
}
constexpr LengthCodings kLengthCodings = make_length_codings();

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

  // Branch-free: with count above 48 no whole word fits and the bits that
  // land below count are the next word's own, loaded again later. Needs
  // count below 64, which holds after any bit has been taken and on entry.
  [[gnu::always_inline]] void refill(const uint8_t* words) {
    bits |= load_four_words(words, index) >> count;
    int taken = (64 - count) >> 4;
    index += taken;
    count += taken * 16;
  }
  // For the way out, where nothing may have been taken since the last
  // refill.
  void top_up(const uint8_t* words) {
    if (count <= 48) refill(words);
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
    // Eight bytes at a time: the eight read lie at least eight behind (or,
    // wrapped, ahead of) the eight written, so each load sees the bytes a
    // byte-by-byte copy would see.
    for (; n >= 8; n -= 8, to += 8, source += 8) {
      uint64_t chunk;
      std::memcpy(&chunk, source, 8);
      std::memcpy(to, &chunk, 8);
    }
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

  // A literal that neither leaves the code nor completes the half: stored
  // and taken. Otherwise nothing is taken.
  auto literal = [&]() {
    uint32_t entry = fast.main_entry[b.bits >> 51];
    unsigned length = entry & 15;
    if ((entry & kFastMatch) != 0 || static_cast<uint16_t>(pos - fill_start) == kHalfSize - 1) {
      return false;
    }
    bytes[pos++] = static_cast<uint8_t>(entry >> 8);
    b.take(length);
    return true;
  };

  while (b.consumed() < kFastEndBits) {
    // Each refill leaves at least 49 bits: room for three literals, or for
    // a match's code and distance bits.
    b.refill(words);
    if (literal()) {
      if (literal()) literal();
      continue;
    }
    const BitBuffer saved = b;
    uint32_t entry = fast.main_entry[b.bits >> 51];
    // Not covered, or a literal that completes the half.
    if ((entry & kFastMatch) == 0 || (entry & 15) == 0) break;
    b.take(entry & 15);
    unsigned extra = 4 * ((entry >> 5) & 3);
    uint32_t distance = ((entry >> 8) << extra) + b.take(extra);
    uint32_t length_entry = fast.match_length_entry[b.bits >> 51];
    b.refill(words);
    if (distance == kEndOfBlockDistance || (length_entry & 15) == 0) {
      b = saved;
      break;
    }
    b.take(length_entry & 15);
    const LengthCoding& coding = kLengthCodings.coding[length_entry >> 8];
    uint32_t n = coding.base + b.take(coding.extra_bits);
    if (static_cast<uint16_t>(pos - fill_start) + n >= kHalfSize) {
      b = saved;
      break;
    }
    copy_match(bytes, pos, distance, n);
    pos = static_cast<uint16_t>(pos + n);
  }

  // Back to the reader's form: `lookahead` the next 13 bits, then the rest
  // of the last word taken.
  b.top_up(words);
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

namespace {

// A symbol's fast entry without its code length; kFastMatch beyond the
// alphabet, so that an uncovered DecodeTable entry (symbol 0xFFFF, length 0)
// becomes kFastMatch with length 0.
struct FastValues {
  uint16_t main[512];
  uint16_t match_length[32];
};

constexpr FastValues make_fast_values() {
  FastValues v{};
  for (uint16_t& value : v.main) value = kFastMatch;
  for (uint16_t& value : v.match_length) value = kFastMatch;
  for (unsigned s = 0; s < 256; ++s) v.main[s] = static_cast<uint16_t>(s << 8);
  for (unsigned s = 256; s < 316; ++s) {
    unsigned group = (s - 256) / 15, leading = (s - 256) % 15 + 1;
    v.main[s] = static_cast<uint16_t>(kFastMatch | (group << 5) | (leading << 8));
  }
  for (unsigned s = 0; s < 28; ++s) v.match_length[s] = static_cast<uint16_t>(s << 8);
  return v;
}
constexpr FastValues kFastValues = make_fast_values();

}  // namespace

void build_fast_tables(const DecodeTable& main_table, const DecodeTable& match_length_table,
                       FastTables& fast) {
  for (unsigned e = 0; e < kTableEntries; ++e) {
    fast.main_entry[e] = static_cast<uint16_t>(kFastValues.main[main_table.entry_symbol[e] & 511] |
                                               main_table.entry_length[e]);
  }
  for (unsigned e = 0; e < kTableEntries; ++e) {
    fast.match_length_entry[e] =
        static_cast<uint16_t>(kFastValues.match_length[match_length_table.entry_symbol[e] & 31] |
                              match_length_table.entry_length[e]);
  }
}

void update_fast_tables(const CodeLengths& lengths, const DecodeTable& main_table,
                        const DecodeTable& match_length_table, FastTables& fast) {
  if (fast.built && std::memcmp(&lengths, &fast.built_from, sizeof(lengths)) == 0) return;
  build_fast_tables(main_table, match_length_table, fast);
  fast.built_from = lengths;
  fast.built = true;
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
