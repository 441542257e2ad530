// Decoding one stream in parts, through an index of block starts.
//
// A part runs from one indexed block start to the next. Its bits can be
// decoded without the parts before it; only the window's bytes cannot. A
// part's first bytes are therefore decoded as 16-bit cells, where a copy
// from before the part leaves a marker (the distance back from the part's
// start) to be resolved once the preceding part is known. As soon as the
// last 65,535 cells hold no marker, the rest of the part is decoded by the
// fast loop into plain bytes.
#pragma once

#include <cstdint>

#include "common/stream_format.h"
#include "decoder/decode_stream.h"
#include "decoder/stream_io.h"

namespace kx7 {

// Where a block begins, and what a decoder needs to start there besides
// the window: the block's header is read against the previous block's
// code lengths.
struct BlockStart {
  uint64_t bit_position;     // bits of the stream before the block's another-block bit
  uint32_t output_position;  // decoded bytes before the block
  CodeLengths previous_lengths;
};

// The stream's own start, from which every decoding begins.
BlockStart stream_start();

class BlockStartSink {
 public:
  virtual void add_block_start(const BlockStart& start) = 0;

 protected:
  ~BlockStartSink() = default;
};

// Decodes the whole stream and reports the start of the first block that
// begins at least `spacing` decoded bytes after the last one reported (or
// after the stream's start, which is not reported). Spacing 0 reports
// every block but the first.
void find_block_starts(ByteSource& source, uint32_t spacing, BlockStartSink& sink);

// ---- One part, decoded ahead ----

// A cell is a byte (0..255) or a marker: the byte `cell - 255` (1..65,280)
// places before the part's start. A copy from further back cannot be
// marked, and the part is then decoded once the bytes before it are known.
inline constexpr uint16_t kFirstMarker = 256;
inline constexpr uint32_t kMarkedDistances = 65536 - kFirstMarker;

// What one decoding thread holds, whatever the archive: the part's cells
// and bytes share `buffer`. Room for a part of the writer's 4 MiB spacing
// (and its last block) that is cells from end to end.
inline constexpr uint32_t kPartBufferBytes = 10u << 20;

enum class PartOutcome : uint8_t {
  decoded,     // the cells and bytes hold the whole part
  not_decoded  // damage, a copy from too far back, or the part is too long
};

struct PartWork {
  // In: where the part starts, and where the next one does (unless the
  // part is the last, which ends with the stream).
  BlockStart start;
  BlockStart next;
  bool last;
  // Out.
  PartOutcome outcome;
  uint32_t cell_count;  // the part's first bytes, as cells at the buffer's start
  uint32_t byte_count;  // the rest, as bytes behind the cells
  uint16_t* cells() { return reinterpret_cast<uint16_t*>(buffer); }
  uint8_t* bytes() { return buffer + 2 * static_cast<size_t>(cell_count); }

  // When set, asked before each block the part decodes as cells: the
  // window before the part (as `tail` of resolve_part takes it) once the
  // part before it is resolved, else nullptr. The cells so far then become
  // bytes, and the rest of the part is decoded as bytes.
  const uint8_t* (*window_before)(void* context);
  void* window_context;

  // Memory for the thread's parts, from init_part_work to release_part_work.
  uint8_t* buffer;    // `capacity` bytes, 16-byte aligned
  uint32_t capacity;  // kPartBufferBytes, or less for tests
  void* buffer_block;
  void* table_block;  // the cells' decode tables
  FastTables* fast_tables;
  void* window_block;
};

void init_part_work(PartWork& work, uint32_t buffer_bytes = kPartBufferBytes);
void release_part_work(PartWork& work);

// Decodes the part from `source`, which stands at byte
// 2 * (start.bit_position / 16) of the stream. Damage ends the program as
// everywhere in the decoder: a caller on a thread of its own leaves
// through its end handler and leaves the part to the program's thread.
void decode_part(PartWork& work, ByteSource& source);

// The part's cells become bytes, each marker the byte it stands for in
// `tail` (the window as it stands before the part: byte q of the stream at
// (512 + q) mod 65,536), and the bytes behind them move up to follow them:
// the part is then byte_count bytes at the buffer's start, no cells.
void resolve_part(PartWork& work, const uint8_t* tail);
// `tail`, the window as it stood before the resolved part, becomes the
// window as it stands after it.
void update_tail(const PartWork& work, uint8_t* tail);
// The window after the part, not yet resolved, into `tail`, from the
// window before it in `previous` (nullptr: the stream's start, whose
// window is zeros). The part's markers can then be resolved while the
// next part's are resolved against `tail`.
void resolve_window(const PartWork& work, const uint8_t* previous, uint8_t* tail);

// ---- Decoding on from a block start, with the window known ----

// The number of bytes handed over, or decoded but not yet handed over.
uint64_t decoded_count(const OutputWindow& window);

// Starts `d` at `start`, reading `source` (which stands as for
// decode_part) and writing into `window`, which holds every byte before
// the start at its place and goes on as it stands.
void start_decoder_at(Decoder& d, const BlockStart& start, ByteSource& source,
                      const OutputWindow& window);

enum class PartEnd : uint8_t { at_next, stream_end, output_limit, elsewhere };

// Decodes block after block until the stream ends, the output limit is
// reached, or the decoded count reaches next->output_position (next may
// be nullptr). at_next only when the decoder then stands exactly at `next`.
PartEnd decode_until(Decoder& d, const BlockStart* next);

// Whether the decoder's reader and lengths stand as at `start` (its
// output position is the caller's to compare).
bool stands_at(const Decoder& d, const BlockStart& start);

}  // namespace kx7
