// The fast decode loop: the same output, the same flushes and the same
// source reads as decode_block, at the same bit positions. It runs a
// 64-bit bit buffer over the word buffer while neither a half flush nor a
// refill of the word buffer is within reach of the next symbols, and hands
// every other symbol to the step-by-step loop.
#pragma once

#include <cstdint>

#include "common/stream_format.h"
#include "decoder/bit_input.h"
#include "decoder/code_lengths.h"
#include "decoder/decode_table.h"
#include "decoder/output_window.h"

namespace kx7 {

// Two-level tables of 32-bit entries, built straight from a block's code
// lengths (the block's DecodeTables are not built in fast mode). The first
// bits of the look-ahead (11 for the main code, 8 for match lengths) index
// the first level; longer codes are found behind a link entry, in a
// subtable indexed by the remaining bits of the 13. Small tables stay in
// the first-level cache.
template <unsigned kPrimaryBits, unsigned kSymbols>
struct FastTableShape {
  static constexpr unsigned primary_bits = kPrimaryBits;
  static constexpr unsigned subtable_bits = kMaxCodeLength - kPrimaryBits;
  static constexpr uint32_t primary_entries = 1u << kPrimaryBits;
  static constexpr uint32_t subtable_entries = 1u << subtable_bits;
  // At most one subtable per code longer than the first level.
  static constexpr uint32_t entries = primary_entries + kSymbols * subtable_entries;
};
using FastMainShape = FastTableShape<11, kMainSymbols>;
using FastLengthShape = FastTableShape<8, kMatchLengthSymbols>;

// ---- Entries ----
//
// 32-bit entries, a bit table per kind below. Every entry that decodes
// something keeps the bits it takes (its code and the extra bits it does
// not resolve itself) in bits 0..5, bit 5 always clear: a shift by the
// whole entry needs no mask on a 64-bit machine, and the fast loop takes an
// entry's bits by subtracting the whole entry from its bit count.
namespace fast_entry {

// `width` bits of an entry from bit `shift` on.
struct Field {
  unsigned shift;
  unsigned width;
  constexpr uint32_t mask() const { return ((1u << width) - 1) << shift; }
  constexpr uint32_t get(uint32_t e) const { return (e & mask()) >> shift; }
  constexpr uint32_t put(uint32_t value) const { return value << shift; }
};

inline constexpr Field kTaken{0, 6};

// Main entries: a literal entry (bit 7 set), a link to a subtable (bit 6
// set) or a match entry (neither). A look-ahead value outside the code has
// a match entry of base 64,001 taking one bit, which the fast loop leaves
// to the step.
struct Literal {
  static constexpr Field kind{7, 1};
  static constexpr Field first{8, 8};
  static constexpr Field literals{8, 16};      // both, the first in the low byte
  static constexpr Field first_length{24, 4};  // the first literal's code length
  // 1, or 2 when the next code fits in the same first-level look-up.
  static constexpr Field count{30, 2};
};
struct Match {
  static constexpr Field extra_bits{8, 4};  // of the distance
  static constexpr Field base{16, 16};      // of the distance
};
struct MainLink {
  static constexpr Field kind{6, 1};
  static constexpr Field start{16, 16};  // the subtable's first entry
};

// Match-length entries: a length entry, or a link (bit 15 set). In the
// first level, where the look-up holds the extra bits too, a length entry
// resolves them: its base is the whole length, its extra-bit count 0 and
// its bits taken include the extra bits. Outside the code: symbol 31 and
// base 65,535, too long for any half.
struct Length {
  static constexpr Field symbol{6, 5};
  static constexpr Field extra_bits{11, 4};
  static constexpr Field base{16, 16};
};
struct LengthLink {
  static constexpr Field kind{15, 1};
  static constexpr Field start{16, 16};  // the subtable's first entry
};

constexpr bool is_literal(uint32_t e) { return Literal::kind.get(e) != 0; }
constexpr bool is_main_link(uint32_t e) { return MainLink::kind.get(e) != 0; }
constexpr bool is_length_link(uint32_t e) { return LengthLink::kind.get(e) != 0; }

constexpr uint32_t literal(unsigned byte, unsigned code_length) {
  return kTaken.put(code_length) | Literal::kind.put(1) | Literal::first.put(byte) |
         Literal::first_length.put(code_length) | Literal::count.put(1);
}
// Two literals in one look-up, from the entries of each alone.
constexpr uint32_t literal_pair(uint32_t first, uint32_t second) {
  const uint32_t first_length = Literal::first_length.get(first);
  return kTaken.put(first_length + Literal::first_length.get(second)) | Literal::kind.put(1) |
         Literal::literals.put(Literal::first.get(first) | Literal::first.get(second) << 8) |
         Literal::first_length.put(first_length) | Literal::count.put(2);
}
constexpr uint32_t match(unsigned main_symbol, unsigned code_length) {
  const SymbolCoding c = distance_coding(main_symbol);
  return kTaken.put(code_length + c.extra_bits) | Match::extra_bits.put(c.extra_bits) |
         Match::base.put(c.base);
}
inline constexpr uint32_t kUncoveredMain = kTaken.put(1) | Match::base.put(kEndOfBlockDistance);
constexpr uint32_t main_link(uint32_t start) {
  return MainLink::kind.put(1) | MainLink::start.put(start);
}

constexpr uint32_t length(unsigned symbol, unsigned code_length) {
  const SymbolCoding c = kLengthCodings[symbol];
  return kTaken.put(code_length + c.extra_bits) | Length::symbol.put(symbol) |
         Length::extra_bits.put(c.extra_bits) | Length::base.put(c.base);
}
// A first-level entry that holds the extra value `extra` too.
constexpr uint32_t resolved_length(unsigned symbol, unsigned code_length, uint32_t extra) {
  const uint32_t e = length(symbol, code_length);
  return (e & ~Length::extra_bits.mask()) + Length::base.put(extra);
}
inline constexpr uint32_t kUncoveredLengthSymbol = 31;
inline constexpr uint32_t kUncoveredLength =
    kTaken.put(1) | Length::symbol.put(kUncoveredLengthSymbol) | Length::base.put(0xFFFF);
constexpr uint32_t length_link(uint32_t start) {
  return LengthLink::kind.put(1) | LengthLink::start.put(start);
}

static_assert(Match::base.get(match(kEndOfBlockSymbol, 10)) == 15 * 4096);
static_assert(length(27, 6) == (21u | (27u << 6) | (15u << 11) | (2715u << 16)));
static_assert(kTaken.get(literal_pair(literal(1, 5), literal(2, 6))) == 11);

}  // namespace fast_entry

struct FastTables {
  uint32_t main_entry[FastMainShape::entries];
  uint32_t match_length_entry[FastLengthShape::entries];
  // The bit reader's word buffer, as the reference loop keeps it in its
  // TableBlock.
  uint8_t word_buffer[kWordBufferBytes];
  // The word buffer with each word's bytes in reading order, and zeros
  // behind it for the loads that look past its end.
  uint8_t stream[kWordBufferBytes + 16];
  uint32_t stream_base;  // buffer_base of the words in `stream`
  // The low n bits, for extra bits: beside the tables, so that the loop
  // reaches all of them from one base.
  uint32_t extra_mask[16];
  bool stream_copied;
  // Blocks of data that does not compress code nearly all literals in 8
  // bits. Then each 8-bit value's literal, or 0x100 unless the value is a
  // whole 8-bit literal code: seven such codes in a row are seven look-ups
  // at fixed offsets, none waiting for another.
  bool byte_codes;
  // Whether any entry holds two literals.
  bool pairs;
  uint16_t byte_literal[256];
  // The lengths the entries were built from: blocks that repeat them (a
  // run of default blocks) keep the tables.
  CodeLengths built_from;
  bool built;
};

// Both 64-bit loops hold the stream's next bits from bit 63 down.
inline constexpr unsigned kLookaheadShift = 64 - kLookaheadBits;
inline constexpr unsigned kMainShift = 64 - FastMainShape::primary_bits;
inline constexpr unsigned kLengthShift = 64 - FastLengthShape::primary_bits;

// A match entry's distance. Its bits, code then extra bits, end at bit
// 64 - taken of `bits` (at least one bit is taken).
inline uint32_t fast_match_distance(const FastTables& fast, uint32_t e, uint64_t bits) {
  namespace fe = fast_entry;
  const uint32_t taken = fe::kTaken.get(e);
  return fe::Match::base.get(e) + (static_cast<uint32_t>(bits >> ((64 - taken) & 63)) &
                                   fast.extra_mask[fe::Match::extra_bits.get(e)]);
}

// The length entry for `rest`, the bits behind the distance.
inline uint32_t fast_length_entry(const FastTables& fast, uint64_t rest) {
  namespace fe = fast_entry;
  const uint32_t le = fast.match_length_entry[rest >> kLengthShift];
  if (!fe::is_length_link(le)) return le;
  return fast
      .match_length_entry[fe::LengthLink::start.get(le) +
                          ((rest >> kLookaheadShift) & (FastLengthShape::subtable_entries - 1))];
}

// The word buffer with each word's two bytes swapped into fast.stream: the
// stream's bits in reading order, so that a refill is one big-endian load.
void copy_stream(const BitInput& in, FastTables& fast);

// Prepares `fast` for a new stream.
void reset_fast_tables(FastTables& fast);

// Builds both tables from a block's code lengths, unless they are the ones
// the tables were last built from. Over-subscribed lengths are damage.
void update_fast_tables(const CodeLengths& lengths, FastTables& fast);
void build_fast_tables(const CodeLengths& lengths, FastTables& fast);

// decode_block with the fast tables: the same results.
Decoded decode_block_fast(BitInput& in, FastTables& fast, OutputWindow& window);

}  // namespace kx7
