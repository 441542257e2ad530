#include "decoder/decode_fast.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/endian.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "decoder/decode_step.h"

namespace kx7 {
namespace {

using namespace decode_detail;
namespace fe = fast_entry;

// The step-by-step loop's view of the fast entries: the symbol and code
// length a DecodeTable would hold.
struct FastTableView {
  const FastTables& fast;

  uint32_t main(uint16_t look) const {
    uint32_t e = fast.main_entry[look >> FastMainShape::subtable_bits];
    if (fe::is_main_link(e)) {
      e = fast.main_entry[fe::MainLink::start.get(e) +
                          (look & (FastMainShape::subtable_entries - 1))];
    }
    return e;
  }
  uint32_t length(uint16_t look) const {
    uint32_t e = fast.match_length_entry[look >> FastLengthShape::subtable_bits];
    if (fe::is_length_link(e)) {
      e = fast.match_length_entry[fe::LengthLink::start.get(e) +
                                  (look & (FastLengthShape::subtable_entries - 1))];
    }
    return e;
  }
  uint16_t main_symbol(uint16_t look) const {
    const uint32_t e = main(look);
    if (fe::is_literal(e)) return static_cast<uint16_t>(fe::Literal::first.get(e));
    const uint32_t base = fe::Match::base.get(e);
    if (base == kEndOfBlockDistance) return kUncoveredSymbol;
    return distance_symbol(base);
  }
  uint8_t main_length(uint16_t look) const {
    const uint32_t e = main(look);
    if (fe::is_literal(e)) return static_cast<uint8_t>(fe::Literal::first_length.get(e));
    if (fe::Match::base.get(e) == kEndOfBlockDistance) return 0;
    return static_cast<uint8_t>(fe::kTaken.get(e) - fe::Match::extra_bits.get(e));
  }
  uint16_t length_symbol(uint16_t look) const {
    return static_cast<uint16_t>(fe::Length::symbol.get(length(look)));
  }
  // A first-level entry's bits taken may include the extra bits: the code
  // length is the bits taken less the symbol's extra bits.
  uint8_t length_length(uint16_t look) const {
    const uint32_t e = length(look);
    const unsigned symbol = fe::Length::symbol.get(e);
    if (symbol == fe::kUncoveredLengthSymbol) return 0;
    return static_cast<uint8_t>(fe::kTaken.get(e) - extra_bits_of<kLengthCodings>(symbol));
  }
};

// ---- Table builds ----

// Entries p.. of one code: a span is a power of two and p a multiple of it.
inline void fill_span(uint32_t* to, uint32_t span, uint32_t entry) {
  if (span >= 8) {
    for (uint32_t i = 0; i < span; i += 8) {
      for (uint32_t j = 0; j < 8; ++j) to[i + j] = entry;
    }
  } else {
    for (uint32_t i = 0; i < span; ++i) to[i] = entry;
  }
}

// The canonical code of `lengths` (n symbols, in order of length, then of
// symbol), one entry per look-ahead value: fill(to, span, symbol, length,
// primary) writes a code's span of entries. Returns the symbols in code
// order in `sorted` and their number.
template <typename Shape, uint32_t (*kLink)(uint32_t), typename Fill>
unsigned fill_table(const uint8_t* lengths, unsigned n, uint32_t* table, uint32_t uncovered,
                    uint16_t* sorted, Fill fill) {
  // Counting and placing go through four quarters of the symbols side by
  // side, each with counters of its own: one set of counters would make
  // every symbol wait for the previous one's increment.
  constexpr unsigned kParts = 4;
  const unsigned quarter = n / kParts;
  uint16_t count[kParts][kMaxCodeLength + 1] = {};
  for (unsigned i = 0; i < quarter; ++i) {
    for (unsigned q = 0; q < kParts; ++q) ++count[q][lengths[q * quarter + i]];
  }
  for (unsigned s = kParts * quarter; s < n; ++s) ++count[kParts - 1][lengths[s]];
  uint32_t filled = 0;
  uint16_t next[kParts][kMaxCodeLength + 1];
  uint16_t placed = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    for (unsigned q = 0; q < kParts; ++q) {
      next[q][length] = placed;
      placed = static_cast<uint16_t>(placed + count[q][length]);
      filled += count[q][length] * (kTableEntries >> length);
    }
  }
  if (filled > kTableEntries) FatalError(kExitDamaged, kMsgDamaged);
  auto place = [&](unsigned q, unsigned s) {
    if (lengths[s] != 0) sorted[next[q][lengths[s]]++] = static_cast<uint16_t>(s);
  };
  for (unsigned i = 0; i < quarter; ++i) {
    for (unsigned q = 0; q < kParts; ++q) place(q, q * quarter + i);
  }
  for (unsigned s = kParts * quarter; s < n; ++s) place(kParts - 1, s);
  // p runs over the 13-bit look-ahead values. Codes of up to 11 bits fill
  // whole first-level entries; the longer ones come last and fill
  // subtables, one per 11-bit prefix.
  uint32_t p = 0;
  constexpr uint32_t kMask = Shape::subtable_entries - 1;
  uint32_t subtable = 0, next_subtable = Shape::primary_entries;
  for (unsigned i = 0; i < placed; ++i) {
    unsigned s = sorted[i];
    unsigned length = lengths[s];
    if (length <= Shape::primary_bits) {
      fill(table + (p >> Shape::subtable_bits), 1u << (Shape::primary_bits - length), s, length,
           true);
    } else {
      if ((p & kMask) == 0) {
        subtable = next_subtable;
        next_subtable += Shape::subtable_entries;
        table[p >> Shape::subtable_bits] = kLink(subtable);
      }
      fill(table + subtable + (p & kMask), 1u << (kMaxCodeLength - length), s, length, false);
    }
    p += kTableEntries >> length;
  }
  for (; (p & kMask) != 0; ++p) table[subtable + (p & kMask)] = uncovered;
  std::fill(table + (p >> Shape::subtable_bits), table + Shape::primary_entries, uncovered);
  return placed;
}

// Turns each literal entry whose look-ahead also holds the whole next code,
// itself a literal's, into a two-literal entry.
// Returns whether there are any.
bool pair_literals(const uint8_t* lengths, const uint16_t* sorted, unsigned placed,
                   uint32_t* table) {
  // The first literal in code order has the shortest literal code.
  unsigned shortest = kMaxCodeLength + 1;
  for (unsigned i = 0; i < placed; ++i) {
    if (sorted[i] < kLiteralSymbols) {
      shortest = lengths[sorted[i]];
      break;
    }
  }
  // The literals that can be in a pair (codes of at most 11 - shortest
  // bits), in code order: first-level entry, span and entry.
  struct Code {
    uint32_t at, span, entry;
  };
  Code codes[kLiteralSymbols];
  unsigned n = 0;
  uint32_t p = 0;
  for (unsigned i = 0; i < placed; ++i) {
    const unsigned s = sorted[i], length = lengths[s];
    if (length + shortest > FastMainShape::primary_bits) break;  // no longer ones pair
    const uint32_t span = 1u << (FastMainShape::primary_bits - length);
    if (s < kLiteralSymbols) codes[n++] = {p, span, fe::literal(s, length)};
    p += span;
  }
  // Entry first.at + j continues with the bits j, which start the second
  // code where j << length lies in its span.
  for (unsigned f = 0; f < n; ++f) {
    const Code& first = codes[f];
    const unsigned length = fe::Literal::first_length.get(first.entry);
    for (unsigned t = 0; t < n; ++t) {
      const Code& second = codes[t];
      if (length + fe::Literal::first_length.get(second.entry) > FastMainShape::primary_bits) {
        break;
      }
      fill_span(table + first.at + (second.at >> length), second.span >> length,
                fe::literal_pair(first.entry, second.entry));
    }
  }
  return n != 0;  // the shortest literal pairs with itself
}

// A length code's entries. In the first level, where the look-up also
// holds the code's extra bits, each entry holds its whole length and no
// extra bits are left to read.
void fill_length_span(uint32_t* to, uint32_t span, unsigned symbol, unsigned length, bool primary) {
  const unsigned extra = kLengthCodings[symbol].extra_bits;
  if (!primary || extra == 0 || length + extra > FastLengthShape::primary_bits) {
    fill_span(to, span, fe::length(symbol, length));
    return;
  }
  // Entry j continues with the bits j: its top `extra` bits are the
  // extra value.
  const unsigned value_shift = FastLengthShape::primary_bits - length - extra;
  for (uint32_t j = 0; j < span; ++j) to[j] = fe::resolved_length(symbol, length, j >> value_shift);
}

// Whether 8-bit literal codes hold at least kByteShare of the code space,
// so that runs of seven of them are common.
constexpr uint32_t kByteShare = kTableEntries * 3 / 4;
bool byte_codes_pay(const uint8_t* lengths) {
  uint32_t space = 0;
  for (unsigned s = 0; s < kLiteralSymbols; ++s) {
    if (lengths[s] == 8) space += kTableEntries >> 8;
  }
  return space >= kByteShare;
}

constexpr uint16_t kNoByteLiteral = 0x100;

// The first-level entry of an 8-bit value v is at v << 3.
void fill_byte_literals(const uint32_t* table, uint16_t* byte_literal) {
  constexpr uint32_t kFirst = fe::Literal::first.mask();
  constexpr uint32_t kByteEntry = fe::literal(0, 8);
  for (uint32_t v = 0; v < 256; ++v) {
    const uint32_t e = table[v << (FastMainShape::primary_bits - 8)];
    byte_literal[v] = (e & ~kFirst) == kByteEntry ? static_cast<uint16_t>(fe::Literal::first.get(e))
                                                  : kNoByteLiteral;
  }
}

// ---- The loop ----

// Two literals, the first at `p`: one store.
[[gnu::always_inline]] inline void store_two(uint8_t* p, uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 2);
  } else {
    store_le16(p, v);
  }
}

}  // namespace

void copy_stream(const BitInput& in, FastTables& fast) {
#if defined(__SSE2__)
  for (unsigned i = 0; i < kWordBufferBytes; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.word_buffer + i));
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(fast.stream + i), v);
  }
#else
  for (unsigned i = 0; i < kWordBufferBytes; i += 8) {
    uint64_t v = load_le64(in.word_buffer + i);
    v = ((v >> 8) & 0x00FF00FF00FF00FFull) | ((v & 0x00FF00FF00FF00FFull) << 8);
    store_le64(fast.stream + i, v);
  }
#endif
  fast.stream_base = in.buffer_base;
  fast.stream_copied = true;
}

namespace {

[[gnu::always_inline]] inline void copy8(uint8_t* to, const uint8_t* from) {
  uint64_t v;
  std::memcpy(&v, from, 8);
  std::memcpy(to, &v, 8);
}
[[gnu::always_inline]] inline void copy16(uint8_t* to, const uint8_t* from) {
  uint8_t v[16];
  std::memcpy(v, from, 16);
  std::memcpy(to, v, 16);
}
[[gnu::always_inline]] inline void copy4(uint8_t* to, const uint8_t* from) {
  uint32_t v;
  std::memcpy(&v, from, 4);
  std::memcpy(to, &v, 4);
}

// Bytes 0..n-1 at `to` from `from`, as a byte-by-byte forward copy would
// leave them, writing nothing beyond them. Needs the source at least 8
// bytes behind `to` in memory (16 for `wide`), or wholly apart from the
// destination (then `wide`).
[[gnu::always_inline]] inline void copy_far(uint8_t* to, const uint8_t* from, uint32_t n,
                                            bool wide) {
  if (n < 8) {
    if (n >= 4) {
      copy4(to, from);
      copy4(to + n - 4, from + n - 4);
    } else {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
    return;
  }
  // Every chunk reads bytes at least a chunk behind its own, all final by
  // then; the last chunk overlaps the one before it.
  if (wide && n >= 16) {
    for (uint32_t i = 0; i + 16 <= n; i += 16) copy16(to + i, from + i);
    copy16(to + n - 16, from + n - 16);
    return;
  }
  for (uint32_t i = 0; i + 8 <= n; i += 8) copy8(to + i, from + i);
  copy8(to + n - 8, from + n - 8);
}

// The same for distances 1..7, where the copy repeats its last `distance`
// bytes.
[[gnu::always_inline]] inline void copy_near(uint8_t* to, uint32_t distance, uint32_t n) {
  const uint8_t* from = to - distance;
  if (n < 8) {
    for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
    return;
  }
  if ((8 % distance) == 0) {
    // Periods 1, 2 and 4 divide a chunk: one pattern for every chunk, the
    // last one (overlapping) rotated to its phase.
    uint64_t pattern;
    if (distance == 1) {
      pattern = 0x0101010101010101ull * to[-1];
    } else if (distance == 2) {
      pattern = 0x0001000100010001ull * load_le16(to - 2);
    } else {
      pattern = 0x0000000100000001ull * load_le32(to - 4);
    }
    for (uint32_t i = 0; i + 8 <= n; i += 8) store_le64(to + i, pattern);
    store_le64(to + n - 8, std::rotr(pattern, static_cast<int>(8 * ((n - 8) % distance))));
    return;
  }
  // Periods 3, 5, 6, 7: the first eight bytes one by one, then chunks
  // from a whole number of periods back (9, 10, 12 or 14 bytes).
  for (uint32_t i = 0; i < 8; ++i) to[i] = from[i];
  uint32_t back = distance * ((8 + distance - 1) / distance);
  uint32_t i = 8;
  for (; i + 8 <= n; i += 8) copy8(to + i, to + i - back);
  for (; i < n; ++i) to[i] = from[i];
}

#if defined(__SSE2__)
// 16 of 0xFF, then 16 of 0: the 16 bytes from 16 - n on set the first n.
alignas(16) constexpr uint8_t kMaskBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

// Up to 16 bytes at `to` from `from` in one load and store: the bytes
// behind the first n are stored back as they were. Needs the source at
// least 16 bytes behind `to` and 16 bytes of window at `to`.
[[gnu::always_inline]] inline void copy_short(uint8_t* to, const uint8_t* from, uint32_t n) {
#if defined(__SSE2__)
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMaskBytes + 16 - n));
  const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_or_si128(_mm_and_si128(mask, source), _mm_andnot_si128(mask, old)));
#else
  copy_far(to, from, n, true);
#endif
}

// A match whose destination stays inside the half being filled.
[[gnu::always_inline]] inline void copy_match(uint8_t* bytes, uint32_t pos, uint32_t distance,
                                              uint32_t n) {
  if (distance <= pos) {
    if (distance >= 16 && n <= 16 && pos <= kWindowSize - 16) {
      copy_short(bytes + pos, bytes + pos - distance, n);
    } else if (distance >= 8) {
      copy_far(bytes + pos, bytes + pos - distance, n, distance >= 16);
    } else {
      copy_near(bytes + pos, distance, n);
    }
    return;
  }
  // The source lies across the window's end, ahead of the destination.
  uint32_t from = pos + kWindowSize - distance;
  if (from + n <= kWindowSize && distance + n <= kWindowSize) {
    copy_far(bytes + pos, bytes + from, n, true);  // apart from the destination
    return;
  }
  for (; n != 0; --n, ++pos) bytes[pos] = bytes[static_cast<uint16_t>(pos - distance)];
}

// The limits of run_fast's batches, as its invariants below use them.
constexpr int kLongestBatch =
    std::max(2 * kMaxCodeLength + kMaxDistanceExtraBits + kMaxLengthExtraBits, 7u * 8);
constexpr int kFastEndBits = 16 * kLastWordIndex - static_cast<int>(kLookaheadBits) - kLongestBatch;
constexpr int kFastEndNext = (kFastEndBits + 56) / 8;
static_assert(kFastEndNext * 8 - 56 <= kFastEndBits);
constexpr uint32_t kLiteralBatchRoom = 9;
// Four literal look-ups and the one after them read at most 56 bits.
static_assert(5 * FastMainShape::primary_bits <= 56);

// run_fast decodes symbols while that is safe and leaves the reader and the
// window position exactly as the step-by-step loop would have them. A
// symbol that would complete the half being filled, the end-of-block
// marker and look-ahead values outside the code are left to the step.
//
// The loop's state, and what holds at the top of the loop, right after a
// refill:
// - `bits` holds the unread stream from its bit 63 down; its top
//   `count & 63` bits are valid, 56..63 of them, the rest are zero. Only
//   the low 6 bits of `count` mean anything: taking an entry's bits
//   subtracts the whole entry, whose higher fields only disturb the higher
//   bits of `count`.
// - `next` is the next byte of `stream` (the word buffer in reading order)
//   to load, so `next * 8 - (count & 63)` bits of the buffer are consumed.
// - `next < kFastEndNext`: fewer than kFastEndBits bits are consumed, so
//   the next batch (up to four literal look-ups, seven 8-bit literal codes,
//   or one match of at most 53 bits) ends before the bit at which the
//   step-by-step reader would take word 511 and refill the buffer from the
//   source.
// - `pos <= pos_limit`: the batch's literals end before the last byte of
//   the half being filled, whose symbol the step decodes and flushes. A
//   batch writes at most 8 bytes (four look-ups of two, or seven 8-bit
//   codes and one byte more); a single literal of a block with pairs
//   stores the byte behind it too, which the next symbol writes before
//   anything can read it (no distance reaches 65,536 back). A match is
//   checked against `half_end` before any of its bits are taken.
// - `e` is the main entry at bit 63.
// kPairs and kByteCodes: the block's tables have pairs and byte_codes set
// (a loop for each kind of block, so that none tests them per symbol;
// the rare blocks with both take the loop with pairs).
template <bool kPairs, bool kByteCodes>
void run_fast(const BitInput& in, FastTables& fast, LocalReader& r, LocalWindow& w) {
  if (!fast.stream_copied || fast.stream_base != in.buffer_base) copy_stream(in, fast);
  // The tables and the stream copy are reached from the one base `fast`.
  const uint8_t* const stream = fast.stream;
  const uint32_t* const main_entries = fast.main_entry;
  uint8_t* const bytes = w.bytes;

  uint64_t bits = (static_cast<uint64_t>(r.lookahead) << kLookaheadShift) |
                  (static_cast<uint64_t>(r.current_word) << (kLookaheadShift - r.word_bits));
  uint32_t count = kLookaheadBits + r.word_bits;
  int next = 2 * r.word_index;
  // Branch-free, to 56..63 bits: loads as many whole bytes as fit; the
  // bits that land below `count` are the next byte's own, loaded again
  // later at the same place. Needs `count & 63` below 64 valid bits, which
  // holds on entry and after any bit has been taken.
  auto refill = [&] {
    bits |= load_be64(stream + next) >> (count & 63);
    next += 7 - static_cast<int>((count & 63) >> 3);
    count |= 56;
  };
  auto take = [&](uint32_t e) {
    bits <<= fe::kTaken.get(e);
    count -= e;
  };
  auto literals = [&](uint32_t e, uint32_t& pos) {
    if constexpr (kPairs) {
      store_two(bytes + pos, static_cast<uint16_t>(fe::Literal::literals.get(e)));
      pos += fe::Literal::count.get(e);
    } else {
      bytes[pos++] = static_cast<uint8_t>(fe::Literal::first.get(e));
    }
    take(e);
  };

  uint32_t pos = w.pos;
  const uint32_t half_end = static_cast<uint32_t>(w.boundary ^ kHalfBit) + kHalfSize;

  const uint32_t pos_limit = half_end - kLiteralBatchRoom;
  auto room = [&] { return next < kFastEndNext && pos <= pos_limit; };
  auto look_up = [&] { return main_entries[bits >> kMainShift]; };

  // Seven 8-bit literal codes: false, and nothing done, unless the next
  // seven codes all are. The eighth byte stored is overwritten by the next
  // symbol, as with a single literal.
  const uint16_t* const byte_literal = fast.byte_literal;
  auto byte_literals = [&] {
    uint64_t c[7];
    for (int i = 0; i < 7; ++i) c[i] = byte_literal[(bits >> (56 - 8 * i)) & 255];
    if (((c[0] | c[1] | c[2] | c[3] | c[4] | c[5] | c[6]) & kNoByteLiteral) != 0) return false;
    uint64_t seven = 0;
    for (int i = 0; i < 7; ++i) seven |= c[i] << (8 * i);
    store_le64(bytes + pos, seven);
    pos += 7;
    bits <<= 56;
    count -= 56;
    return true;
  };

  refill();
  for (uint32_t e = look_up(); room();) {
    if (kByteCodes && byte_literals()) {
      refill();
      e = look_up();
      continue;
    }
    if (fe::is_literal(e)) {
      // Up to four literal look-ups of at most 11 bits each; the entry
      // after them is looked up before the refill, which only adds bits
      // behind the ones it reads.
      literals(e, pos);
      e = look_up();
      if (fe::is_literal(e)) {
        literals(e, pos);
        e = look_up();
        if (fe::is_literal(e)) {
          literals(e, pos);
          e = look_up();
          if (fe::is_literal(e)) {
            literals(e, pos);
            e = look_up();
          }
        }
      }
      refill();
      continue;
    }
    if (fe::is_main_link(e)) {
      e = main_entries[fe::MainLink::start.get(e) +
                       ((bits >> kLookaheadShift) & (FastMainShape::subtable_entries - 1))];
      if (fe::is_literal(e)) {
        bytes[pos++] = static_cast<uint8_t>(fe::Literal::first.get(e));
        take(e);
        refill();
        e = look_up();
        continue;
      }
    }
    // A match: code and distance bits, then length code and extra bits,
    // at most 53 of the 56 bits at hand. Nothing is taken before the match
    // is known to stay inside the half.
    const uint32_t taken = fe::kTaken.get(e);
    uint32_t distance = fast_match_distance(fast, e, bits);
    if (distance == kEndOfBlockDistance) break;  // or outside the code
    const uint64_t rest = bits << taken;
    const uint32_t le = fast_length_entry(fast, rest);
    const uint32_t length_taken = fe::kTaken.get(le);
    uint32_t n = fe::Length::base.get(le);
    const uint32_t extra = fe::Length::extra_bits.get(le);  // mostly resolved in the entry
    if (extra != 0) {
      n += static_cast<uint32_t>(rest >> (64 - length_taken)) & fast.extra_mask[extra];
    }
    if (pos + n >= half_end) break;  // completes the half, or outside the code
    bits = rest << length_taken;
    count -= taken + length_taken;
    // The next entry does not depend on the copied bytes: looking it up
    // first lets its latency (and the copy's branches) overlap.
    refill();
    e = look_up();
    copy_match(bytes, pos, distance, n);
    pos += n;
  }

  // Back to the reader's form: `lookahead` the next 13 bits, then the rest
  // of the last word taken (the reader is 14..29 bits ahead).
  int consumed = next * 8 - static_cast<int>(count & 63);
  int words_taken = (consumed + static_cast<int>(kLookaheadBits) + 16) >> 4;
  int word_bits = words_taken * 16 - consumed - static_cast<int>(kLookaheadBits);
  r.lookahead = static_cast<uint16_t>(bits >> kLookaheadShift);
  r.current_word = static_cast<uint16_t>((bits << kLookaheadBits) >> (64 - word_bits));
  r.word_bits = static_cast<uint8_t>(word_bits);
  r.word_index = static_cast<uint16_t>(words_taken);
  w.pos = static_cast<uint16_t>(pos);
}

}  // namespace

void reset_fast_tables(FastTables& fast) {
  std::memset(fast.stream, 0, sizeof(fast.stream));
  fast.stream_copied = false;
  fast.stream_base = 0;
  fast.built = false;
  for (unsigned n = 0; n < 16; ++n) fast.extra_mask[n] = (1u << n) - 1;
}

void build_fast_tables(const CodeLengths& lengths, FastTables& fast) {
  uint16_t main_order[kMainSymbols], length_order[kMatchLengthSymbols];
  unsigned placed = fill_table<FastMainShape, fe::main_link>(
      lengths.length, kMainSymbols, fast.main_entry, fe::kUncoveredMain, main_order,
      [](uint32_t* to, uint32_t span, unsigned symbol, unsigned length, bool) {
        fill_span(
            to, span,
            symbol < kLiteralSymbols ? fe::literal(symbol, length) : fe::match(symbol, length));
      });
  fill_table<FastLengthShape, fe::length_link>(lengths.length + kMainSymbols, kMatchLengthSymbols,
                                               fast.match_length_entry, fe::kUncoveredLength,
                                               length_order, fill_length_span);
  fast.pairs = pair_literals(lengths.length, main_order, placed, fast.main_entry);
  fast.byte_codes = byte_codes_pay(lengths.length);
  if (fast.byte_codes) fill_byte_literals(fast.main_entry, fast.byte_literal);
}

void update_fast_tables(const CodeLengths& lengths, FastTables& fast) {
  if (fast.built && std::memcmp(&lengths, &fast.built_from, sizeof(lengths)) == 0) return;
  build_fast_tables(lengths, fast);
  fast.built_from = lengths;
  fast.built = true;
}

Decoded decode_block_fast(BitInput& in, FastTables& fast, OutputWindow& window) {
  LocalReader r = LocalReader::load(in);
  LocalWindow w{window.bytes, window.write_pos, window.boundary};
  const FastTableView tables{fast};
  for (;;) {
    if (r.word_index * 16 - r.word_bits - static_cast<int>(kLookaheadBits) < kFastEndBits) {
      if (fast.pairs) {
        run_fast<true, false>(in, fast, r, w);
      } else if (fast.byte_codes) {
        run_fast<false, true>(in, fast, r, w);
      } else {
        run_fast<false, false>(in, fast, r, w);
      }
    }
    const Decoded result = step_symbol(in, r, tables, window, w);
    if (result != Decoded::go_on) return result;
  }
}

}  // namespace kx7
