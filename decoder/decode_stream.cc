/*
 * Runs one decode from allocation to release. start_decoder sets up the window, the chosen loop's
 * tables and the bit reader; run_decoder then alternates block headers and bodies, and
 * finish_decoder gives the memory back, so the three are called in that order on one Decoder.
 * Whether fast_tables is null selects the loop for headers and bodies alike.
 */
#include "decoder/decode_stream.h"

#include <cstdint>

#include "common/fatal.h"
#include "decoder/decode_block.h"

namespace kx7 {
namespace {

// Moves up 0 to 15 bytes: an address ending in 9 advances by 7, one ending in 0 stays. The extra
// 15 bytes of kBlockRequest cover the largest move.
uint8_t* aligned16(void* block) {
  auto address = reinterpret_cast<uintptr_t>(block);
  return static_cast<uint8_t*>(block) + ((16 - (address & 15)) & 15);
}

Decoded decode_one_block(Decoder& d) {
  if (d.fast_tables == nullptr) {
    return decode_block(d.bit_input, d.main_table, d.match_length_table, d.window);
  }
  update_fast_tables(d.code_lengths.block_lengths, *d.fast_tables);
  return decode_block_fast(d.bit_input, *d.fast_tables, d.window);
}

// The fast loop builds its own tables from the block's code lengths, so
// the DecodeTables are built for the reference loop only.
bool read_header(Decoder& d) {
  if (d.fast_tables == nullptr) {
    return read_block_header(d.code_lengths, d.bit_input, d.main_table, d.match_length_table);
  }
  return read_block_lengths(d.code_lengths, d.bit_input);
}

}  // namespace

void start_decoder(Decoder& d, ByteSource& source, ChunkConsumer& consumer, uint32_t limit,
                   DecodeLoop loop) {
  d.window.consumer = &consumer;
  d.window.total = 0;
  d.window.limit = limit;
  d.window_block = checked_alloc(kBlockRequest);
  d.window.bytes = aligned16(d.window_block);
  preset_window(d.window);
  // preset_window has just set skip, so output begins behind the preset bytes: matches can reach
  // back into them, and the first delivery leaves them out.
  d.window.write_pos = d.window.skip;
  init_code_lengths(d.code_lengths);
  uint8_t* word_buffer;
  if (loop == DecodeLoop::fast) {
    d.tables = nullptr;
    d.table_block = nullptr;
    d.main_table = d.match_length_table = {nullptr, nullptr};
    d.fast_tables = static_cast<FastTables*>(checked_alloc(sizeof(FastTables)));
    reset_fast_tables(*d.fast_tables);
    word_buffer = d.fast_tables->word_buffer;
  } else {
    d.table_block = checked_alloc(kBlockRequest);
    d.tables = reinterpret_cast<TableBlock*>(aligned16(d.table_block));
    d.main_table = {d.tables->main_entry_symbol, d.tables->main_entry_length};
    d.match_length_table = {d.tables->match_length_entry_symbol,
                            d.tables->match_length_entry_length};
    d.fast_tables = nullptr;
    word_buffer = d.tables->word_buffer;
  }
  // The lower half is filled first; its flush falls due once write_pos enters the upper half.
  d.window.boundary = kHalfBit;
  init_bit_input(d.bit_input, source, word_buffer);
}

void run_decoder(Decoder& d) {
  for (;;) {
    // The last half is usually incomplete and is delivered here. On output_limit flush_half has
    // already delivered up to the limit, so nothing remains.
    if (!read_header(d)) {
      flush_rest(d.window);
      return;
    }
    if (decode_one_block(d) == Decoded::output_limit) return;
  }
}

void finish_decoder(Decoder& d) {
  checked_free(d.window_block);
  d.window_block = nullptr;
  // The reader's word buffer lies inside the table memory, so the reader is released before that
  // memory.
  release_bit_input(d.bit_input);
  checked_free(d.table_block);
  d.table_block = nullptr;
  checked_free(d.fast_tables);
  d.fast_tables = nullptr;
}

void decode_stream(ByteSource& source, ChunkConsumer& consumer, uint32_t limit, DecodeLoop loop) {
  Decoder d{};
  start_decoder(d, source, consumer, limit, loop);
  run_decoder(d);
  finish_decoder(d);
}

void decode_stream(ByteSource& source, ChunkConsumer& consumer, uint32_t limit) {
  decode_stream(source, consumer, limit, DecodeLoop::fast);
}

}  // namespace kx7
