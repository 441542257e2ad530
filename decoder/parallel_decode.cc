#include "decoder/parallel_decode.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/endian.h"
#include "common/fatal.h"
#include "decoder/decode_fast.h"
#include "decoder/decode_step.h"

namespace kx7 {
namespace {

uint8_t* aligned16(void* block) {
  auto address = reinterpret_cast<uintptr_t>(block);
  return static_cast<uint8_t*>(block) + ((16 - (address & 15)) & 15);
}

uint16_t window_position(uint64_t output_position) {
  return static_cast<uint16_t>(kPresetSize + output_position);
}

uint64_t consumed(const BitInput& in) { return consumed_bits(in, in.word_index, in.word_bits); }

// The reader, lengths and tables of a decoder, for a start mid-stream.
void begin_at(Decoder& d, const BlockStart& start, ByteSource& source, FastTables& fast) {
  d.fast_tables = &fast;
  reset_fast_tables(fast);
  init_code_lengths(d.code_lengths);
  d.code_lengths.previous_lengths = start.previous_lengths;
  init_bit_input_at(d.bit_input, source, fast.word_buffer, start.bit_position);
}

struct NullConsumer final : ChunkConsumer {
  void consume_chunk(const uint8_t*, uint16_t) override {}
};

// Takes a part's bytes behind its cells.
struct PartCollector final : ChunkConsumer {
  uint8_t* out;
  uint32_t capacity;
  uint32_t count;
  bool overflow;

  void consume_chunk(const uint8_t* bytes, uint16_t n) override {
    if (n > capacity - count) {
      overflow = true;
      return;
    }
    std::memcpy(out + count, bytes, n);
    count += n;
  }
};

// The cells decoded so far, and where the last marker lies.
struct CellRun {
  uint16_t* cells;
  uint32_t count;
  uint32_t capacity;
  uint32_t part_start;  // the part's output position
  uint64_t marker_end;  // output position just behind the last marker

  uint64_t position() const { return static_cast<uint64_t>(part_start) + count; }
  // No copy can reach a marker any more: the fast loop can go on.
  bool clean() const { return part_start == 0 || position() - marker_end >= kMaxDistance; }
};

// The cell `distance` places before the next one; false when it lies too
// far before the part to be marked.
bool cell_before(const CellRun& c, uint32_t distance, uint16_t& cell) {
  if (distance <= c.count) {
    cell = c.cells[c.count - distance];
    return true;
  }
  const uint32_t before = distance - c.count;
  if (before > c.part_start) {
    cell = 0;  // the zeros in front of the stream
    return true;
  }
  if (before > kMarkedDistances) return false;
  cell = static_cast<uint16_t>(kFirstMarker - 1 + before);
  return true;
}

void put_cell(CellRun& c, uint16_t cell) {
  c.cells[c.count++] = cell;
  if (cell >= kFirstMarker) c.marker_end = c.position();
}

// A copy from before the part: markers, zeros, or cells of the part once
// the copy has come into it. False when it reaches too far back.
bool copy_from_before(CellRun& c, uint32_t distance, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t cell;
    if (!cell_before(c, distance, cell)) return false;
    put_cell(c, cell);
  }
  return true;
}

// A copy within the part, which leaves a marker behind it if it copied one
// (taken as at its end, which is soon enough).
void copy_cells(CellRun& c, uint32_t distance, uint32_t n) {
  uint16_t* to = c.cells + c.count;
  const uint16_t* from = to - distance;
  uint64_t marked = 0;
  if (distance >= 4 && n >= 4) {
    // Chunks of four cells, each read at least a chunk behind its own and
    // so final by then; the last one overlaps the one before it.
    uint64_t v;
    for (uint32_t i = 0; i + 4 <= n; i += 4) {
      std::memcpy(&v, from + i, 8);
      std::memcpy(to + i, &v, 8);
      marked |= v;
    }
    std::memcpy(&v, from + n - 4, 8);
    std::memcpy(to + n - 4, &v, 8);
    marked |= v;
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      to[i] = from[i];
      marked |= to[i];
    }
  }
  c.count += n;
  // A cell of 256 or more has a bit above its low byte, in any lane.
  if ((marked & 0xFF00FF00FF00FF00ull) != 0) c.marker_end = c.position();
}

// The cell count at which the run becomes clean.
uint32_t clean_count(const CellRun& c) {
  if (c.part_start == 0) return 0;
  return static_cast<uint32_t>(c.marker_end - c.part_start) + kMaxDistance;
}

// The value a coding gives with its extra bits, read through the loop's
// locals; a read of 0 bits gives 0, so only the longest length codes take
// two reads.
[[gnu::always_inline]] inline uint32_t read_coding(BitInput& in, LocalReader& r,
                                                   const SymbolCoding& coding) {
  const unsigned bits = coding.extra_bits;
  if (bits <= kLookaheadBits) return coding.base + r.get(in, bits);
  const uint32_t high = r.get(in, bits - kLookaheadBits);
  return coding.base + (high << kLookaheadBits) + r.get(in, kLookaheadBits);
}

enum class CellStep : uint8_t { go_on, end_of_block, cannot };

// One of decode_block's steps into cells: the same codes, reads and
// damage, the codings read from their tables.
CellStep step_cell(BitInput& in, LocalReader& r, const DecodeTable& main_table,
                   const DecodeTable& match_length_table, CellRun& c) {
  uint16_t look = r.lookahead;
  const uint16_t symbol = main_table.entry_symbol[look];
  r.consume(in, main_table.entry_length[look]);
  if (symbol < kLiteralSymbols) {
    if (c.count == c.capacity) return CellStep::cannot;
    c.cells[c.count++] = symbol;
    return CellStep::go_on;
  }
  if (symbol >= kMainSymbols) decode_detail::damaged();
  const uint32_t distance = read_coding(in, r, kDistanceCodings[symbol - kLiteralSymbols]);
  look = r.lookahead;
  const uint16_t length_symbol = match_length_table.entry_symbol[look];
  if (length_symbol >= kMatchLengthSymbols) decode_detail::damaged();
  r.consume(in, match_length_table.entry_length[look]);
  if (distance == kEndOfBlockDistance) {
    r.store(in);
    fail_if_past_end(in);
    return CellStep::end_of_block;
  }
  const uint32_t n = read_coding(in, r, kLengthCodings[length_symbol]);
  if (n > c.capacity - c.count) return CellStep::cannot;
  if (distance <= c.count) {
    copy_cells(c, distance, n);
    return CellStep::go_on;
  }
  return copy_from_before(c, distance, n) ? CellStep::go_on : CellStep::cannot;
}

// The fast loop's way (decode_fast.cc) over cells: a 64-bit bit buffer
// over the word buffer in reading order, read through the block's fast
// tables. After a refill at the top of the loop the buffer holds 56..63
// bits, and fewer than kCellEndBits bits of the word buffer are consumed,
// so that the symbol (at most kLongestSymbol bits) ends before the word at
// which the step-by-step reader refills the buffer.
constexpr int kLongestSymbol = 2 * kMaxCodeLength + kMaxDistanceExtraBits + kMaxLengthExtraBits;
constexpr int kCellEndBits =
    16 * kLastWordIndex - static_cast<int>(kLookaheadBits) - kLongestSymbol;
constexpr int kCellEndNext = (kCellEndBits + 56) / 8;
static_assert(kLongestSymbol <= 56 && kCellEndNext * 8 - 56 <= kCellEndBits);
// A literal pair stores two cells where one may count.
constexpr uint32_t kCellSlack = 2;

enum class CellRunEnd : uint8_t { step, clean, cannot };

// Decodes cells while that is safe, and leaves the reader as the
// step-by-step loop would have it. The end-of-block marker, codes outside
// the tables and a part's last cells are left to the step.
CellRunEnd run_cells(const BitInput& in, FastTables& fast, LocalReader& r, CellRun& c) {
  namespace fe = fast_entry;
  if (!fast.stream_copied || fast.stream_base != in.buffer_base) copy_stream(in, fast);
  const uint8_t* const stream = fast.stream;
  const uint32_t* const main_entries = fast.main_entry;
  uint64_t bits = (static_cast<uint64_t>(r.lookahead) << kLookaheadShift) |
                  (static_cast<uint64_t>(r.current_word) << (kLookaheadShift - r.word_bits));
  uint32_t count = kLookaheadBits + r.word_bits;  // only its low 6 bits count
  int next = 2 * r.word_index;
  const uint32_t room = c.capacity > kCellSlack ? c.capacity - kCellSlack : 0;
  uint32_t clean_at = clean_count(c);
  CellRunEnd end = CellRunEnd::step;
  for (;;) {
    bits |= load_be64(stream + next) >> (count & 63);
    next += 7 - static_cast<int>((count & 63) >> 3);
    count |= 56;
    if (next >= kCellEndNext || c.count >= room) break;
    if (c.count >= clean_at) {
      end = CellRunEnd::clean;
      break;
    }
    uint32_t e = main_entries[bits >> kMainShift];
    if (fe::is_main_link(e)) {
      e = main_entries[fe::MainLink::start.get(e) +
                       ((bits >> kLookaheadShift) & (FastMainShape::subtable_entries - 1))];
    }
    if (fe::is_literal(e)) {
      // One or two cells, each a literal's byte.
      const uint32_t two = fe::Literal::literals.get(e);
      const uint32_t cells = (two & 0xFF) | (two >> 8) << 16;
      std::memcpy(c.cells + c.count, &cells, 4);
      c.count += fe::Literal::count.get(e);
      bits <<= fe::kTaken.get(e);
      count -= e;
      continue;
    }
    const uint32_t taken = fe::kTaken.get(e);
    const uint32_t distance = fast_match_distance(fast, e, bits);
    if (distance == kEndOfBlockDistance) break;  // or outside the code
    const uint64_t rest = bits << taken;
    const uint32_t le = fast_length_entry(fast, rest);
    if (fe::Length::symbol.get(le) == fe::kUncoveredLengthSymbol) break;
    const uint32_t length_taken = fe::kTaken.get(le);
    uint32_t n = fe::Length::base.get(le);
    const uint32_t extra = fe::Length::extra_bits.get(le);
    if (extra != 0)
      n += static_cast<uint32_t>(rest >> (64 - length_taken)) & fast.extra_mask[extra];
    if (n > room - c.count) break;
    bits = rest << length_taken;
    count -= taken + length_taken;
    if (distance <= c.count) {
      copy_cells(c, distance, n);
    } else if (!copy_from_before(c, distance, n)) {
      return CellRunEnd::cannot;
    }
    clean_at = clean_count(c);
  }
  // Back to the reader's form, as the fast loop leaves it.
  const int consumed = next * 8 - static_cast<int>(count & 63);
  const int words_taken = (consumed + static_cast<int>(kLookaheadBits) + 16) >> 4;
  const int word_bits = words_taken * 16 - consumed - static_cast<int>(kLookaheadBits);
  r.lookahead = static_cast<uint16_t>(bits >> kLookaheadShift);
  r.current_word = static_cast<uint16_t>((bits << kLookaheadBits) >> (64 - word_bits));
  r.word_bits = static_cast<uint8_t>(word_bits);
  r.word_index = static_cast<uint16_t>(words_taken);
  return end;
}

enum class CellBlock : uint8_t { ended, clean, cannot };

// A block into cells, until it ends, the cells become clean (the fast loop
// goes on from there) or the part cannot go on as cells.
CellBlock decode_block_cells(BitInput& in, FastTables& fast, const DecodeTable& main_table,
                             const DecodeTable& match_length_table, CellRun& c) {
  LocalReader r = LocalReader::load(in);
  for (;;) {
    if (r.word_index * 16 - r.word_bits - static_cast<int>(kLookaheadBits) < kCellEndBits) {
      const CellRunEnd end = run_cells(in, fast, r, c);
      if (end == CellRunEnd::cannot) return CellBlock::cannot;
      if (end == CellRunEnd::clean) {
        r.store(in);
        return CellBlock::clean;
      }
    }
    const CellStep step = step_cell(in, r, main_table, match_length_table, c);
    if (step == CellStep::end_of_block) return CellBlock::ended;
    if (step == CellStep::cannot) return CellBlock::cannot;
  }
}

enum class CellsEnd : uint8_t { fast_at_block, fast_in_block, window_known, stop };

// The part's first blocks, as cells, until the window is clean or known
// (`before`), the part ends or it cannot go on. `done` when the part ended
// where it should.
CellsEnd decode_cells(PartWork& work, Decoder& d, CellRun& c, bool& done, const uint8_t*& before) {
  done = false;
  for (;;) {
    if (!work.last && c.position() >= work.next.output_position) {
      done = c.position() == work.next.output_position && stands_at(d, work.next);
      return CellsEnd::stop;
    }
    if (c.clean()) return CellsEnd::fast_at_block;
    if (work.window_before != nullptr) {
      before = work.window_before(work.window_context);
      if (before != nullptr) return CellsEnd::window_known;
    }
    if (!read_block_header(d.code_lengths, d.bit_input, d.main_table, d.match_length_table)) {
      done = work.last;
      return CellsEnd::stop;
    }
    update_fast_tables(d.code_lengths.block_lengths, *d.fast_tables);
    const CellBlock block =
        decode_block_cells(d.bit_input, *d.fast_tables, d.main_table, d.match_length_table, c);
    if (block == CellBlock::cannot) return CellsEnd::stop;
    if (block == CellBlock::clean) return CellsEnd::fast_in_block;
  }
}

// Cells into bytes through `byte_of`, byte i over cell i, whose two bytes
// have been read by then. Eight cells without a marker (most of them) are
// packed at once.
void resolve_cells(const uint16_t* cells, uint32_t n, const uint8_t* byte_of, uint8_t* bytes) {
  uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) == 0xFFFF) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(v, v));
    } else {
      for (uint32_t k = i; k < i + 8; ++k) bytes[k] = byte_of[cells[k]];
    }
  }
#endif
  for (; i < n; ++i) bytes[i] = byte_of[cells[i]];
}

// Every cell's byte by one look-up: the cells' values in order, the
// markers' the tail read backwards from the part's start.
void build_byte_of(uint8_t* byte_of, const uint8_t* tail, uint32_t part_start) {
  for (unsigned v = 0; v < kFirstMarker; ++v) byte_of[v] = static_cast<uint8_t>(v);
  const uint16_t start = window_position(part_start);
  for (uint32_t d = 1; d <= kMarkedDistances; ++d) {
    byte_of[kFirstMarker - 1 + d] = tail[static_cast<uint16_t>(start - d)];
  }
}

// The window for the fast loop behind the cells: their last 64 KB, clean,
// or where the window before the part is known (`tail`), that window with
// the cells resolved into `bytes` over it.
void seed_window(OutputWindow& window, const CellRun& c, const uint8_t* tail,
                 const uint8_t* bytes) {
  if (tail != nullptr) {
    std::memcpy(window.bytes, tail, kWindowSize);
  } else {
    std::memset(window.bytes, 0, kWindowSize);
  }
  const uint32_t first = c.count > kWindowSize ? c.count - kWindowSize : 0;
  for (uint32_t i = first; i < c.count; ++i) {
    window.bytes[window_position(static_cast<uint64_t>(c.part_start) + i)] =
        bytes != nullptr ? bytes[i] : static_cast<uint8_t>(c.cells[i]);
  }
  window.write_pos = window_position(c.position());
  window.boundary = (window.write_pos & kHalfBit) ^ kHalfBit;
  window.skip = window.write_pos & (kHalfBit - 1);  // handed over as cells
  window.total = static_cast<uint32_t>(c.position());
  window.limit = ~static_cast<uint32_t>(0);
}

}  // namespace

BlockStart stream_start() { return {0, 0, kDefaultLengths}; }

uint64_t decoded_count(const OutputWindow& window) {
  const auto filled = static_cast<uint16_t>(window.write_pos - (window.boundary ^ kHalfBit));
  return static_cast<uint64_t>(window.total) + filled - window.skip;
}

bool stands_at(const Decoder& d, const BlockStart& start) {
  return consumed(d.bit_input) == start.bit_position &&
         std::memcmp(&d.code_lengths.previous_lengths, &start.previous_lengths,
                     sizeof(CodeLengths)) == 0;
}

PartEnd decode_until(Decoder& d, const BlockStart* next) {
  for (;;) {
    const uint64_t at = decoded_count(d.window);
    if (next != nullptr && at >= next->output_position) {
      return at == next->output_position && stands_at(d, *next) ? PartEnd::at_next
                                                                : PartEnd::elsewhere;
    }
    if (!read_block_lengths(d.code_lengths, d.bit_input)) return PartEnd::stream_end;
    update_fast_tables(d.code_lengths.block_lengths, *d.fast_tables);
    if (decode_block_fast(d.bit_input, *d.fast_tables, d.window) == Decoded::output_limit) {
      return PartEnd::output_limit;
    }
  }
}

void find_block_starts(ByteSource& source, uint32_t spacing, BlockStartSink& sink) {
  NullConsumer none;
  Decoder d{};
  start_decoder(d, source, none, kOutputLimit, DecodeLoop::fast);
  // Starts at one output position are one part: the first of them counts.
  const uint64_t step = spacing == 0 ? 1 : spacing;
  uint64_t last = 0;
  for (;;) {
    const uint64_t at = decoded_count(d.window);
    if (at >= last + step) {
      sink.add_block_start(
          {consumed(d.bit_input), static_cast<uint32_t>(at), d.code_lengths.previous_lengths});
      last = at;
    }
    if (!read_block_lengths(d.code_lengths, d.bit_input)) break;
    update_fast_tables(d.code_lengths.block_lengths, *d.fast_tables);
    if (decode_block_fast(d.bit_input, *d.fast_tables, d.window) == Decoded::output_limit) break;
  }
  finish_decoder(d);
}

void start_decoder_at(Decoder& d, const BlockStart& start, ByteSource& source,
                      const OutputWindow& window) {
  d = Decoder{};
  d.window = window;
  auto* fast = static_cast<FastTables*>(checked_alloc(sizeof(FastTables)));
  begin_at(d, start, source, *fast);
}

void init_part_work(PartWork& work, uint32_t buffer_bytes) {
  work.capacity = buffer_bytes;
  work.buffer_block = checked_alloc(buffer_bytes + 15);
  work.buffer = aligned16(work.buffer_block);
  work.table_block = checked_alloc(kBlockRequest);
  work.fast_tables = static_cast<FastTables*>(checked_alloc(sizeof(FastTables)));
  work.window_block = checked_alloc(kBlockRequest);
  work.window_before = nullptr;
  work.window_context = nullptr;
}

void release_part_work(PartWork& work) {
  checked_free(work.buffer_block);
  checked_free(work.table_block);
  checked_free(work.fast_tables);
  checked_free(work.window_block);
  work.buffer_block = work.table_block = work.window_block = nullptr;
  work.fast_tables = nullptr;
}

void decode_part(PartWork& work, ByteSource& source) {
  work.outcome = PartOutcome::not_decoded;
  work.cell_count = work.byte_count = 0;
  Decoder d{};
  auto* tables = reinterpret_cast<TableBlock*>(aligned16(work.table_block));
  d.main_table = {tables->main_entry_symbol, tables->main_entry_length};
  d.match_length_table = {tables->match_length_entry_symbol, tables->match_length_entry_length};
  begin_at(d, work.start, source, *work.fast_tables);

  const uint32_t part_start = work.start.output_position;
  CellRun c{work.cells(), 0, work.capacity / 2, part_start, part_start};
  bool done;
  const uint8_t* before = nullptr;
  const CellsEnd cells_end = decode_cells(work, d, c, done, before);
  work.cell_count = c.count;
  if (cells_end == CellsEnd::stop) {
    if (done) work.outcome = PartOutcome::decoded;
    return;
  }
  uint32_t resolved = 0;  // bytes at the buffer's start, the cells' place
  if (cells_end == CellsEnd::window_known) {
    // In place: byte i goes where cell i / 2 was read already.
    uint8_t* byte_of = aligned16(work.window_block);
    build_byte_of(byte_of, before, part_start);
    resolve_cells(work.cells(), c.count, byte_of, work.buffer);
    resolved = c.count;
    work.cell_count = 0;
  }
  PartCollector collector;
  collector.out = work.bytes() + resolved;
  collector.capacity = work.capacity - 2 * work.cell_count - resolved;
  collector.count = 0;
  collector.overflow = false;
  d.window.bytes = aligned16(work.window_block);
  d.window.consumer = &collector;
  seed_window(d.window, c, before, before != nullptr ? work.buffer : nullptr);
  // The rest of the block in which the cells became clean.
  if (cells_end == CellsEnd::fast_in_block)
    decode_block_fast(d.bit_input, *d.fast_tables, d.window);
  const PartEnd end = decode_until(d, work.last ? nullptr : &work.next);
  flush_rest(d.window);
  work.byte_count = resolved + collector.count;
  const bool whole = end == PartEnd::at_next || (end == PartEnd::stream_end && work.last);
  if (whole && !collector.overflow) work.outcome = PartOutcome::decoded;
}

void resolve_window(const PartWork& work, const uint8_t* previous, uint8_t* tail) {
  const uint32_t n = work.cell_count + work.byte_count;
  if (n < kWindowSize) {
    if (previous != nullptr) std::memcpy(tail, previous, kWindowSize);
    if (previous == nullptr) std::memset(tail, 0, kWindowSize);
  }
  const uint32_t part_start = work.start.output_position;
  const uint16_t* cells = reinterpret_cast<const uint16_t*>(work.buffer);
  const uint8_t* bytes = work.buffer + 2 * static_cast<size_t>(work.cell_count);
  for (uint32_t i = n > kWindowSize ? n - kWindowSize : 0; i < n; ++i) {
    uint8_t byte;
    if (i >= work.cell_count) {
      byte = bytes[i - work.cell_count];
    } else if (cells[i] < kFirstMarker) {
      byte = static_cast<uint8_t>(cells[i]);
    } else {
      byte = previous[static_cast<uint16_t>(kPresetSize + part_start -
                                            (cells[i] - (kFirstMarker - 1)))];
    }
    tail[window_position(static_cast<uint64_t>(part_start) + i)] = byte;
  }
}

void resolve_part(PartWork& work, const uint8_t* tail) {
  if (work.cell_count != 0) {
    // The fast loop's window is free by now and holds the table.
    uint8_t* byte_of = aligned16(work.window_block);
    build_byte_of(byte_of, tail, work.start.output_position);
    resolve_cells(work.cells(), work.cell_count, byte_of, work.buffer);
  }
  std::memmove(work.buffer + work.cell_count, work.bytes(), work.byte_count);
  work.byte_count += work.cell_count;
  work.cell_count = 0;
}

void update_tail(const PartWork& work, uint8_t* tail) {
  const uint32_t n = work.byte_count;
  const uint32_t first = n > kWindowSize ? n - kWindowSize : 0;
  const uint8_t* bytes = work.buffer;
  for (uint32_t i = first; i < n;) {
    const uint16_t at = window_position(static_cast<uint64_t>(work.start.output_position) + i);
    const uint32_t room = kWindowSize - at;
    const uint32_t k = n - i < room ? n - i : room;
    std::memcpy(tail + at, bytes + i, k);
    i += k;
  }
}

}  // namespace kx7
