// The stream decoder's entry point: alternates block headers and block
// bodies until the stream's last block or the output limit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/stream_format.h"
#include "decoder/bit_input.h"
#include "decoder/code_lengths.h"
#include "decoder/decode_fast.h"
#include "decoder/decode_table.h"
#include "decoder/output_window.h"
#include "decoder/stream_io.h"

namespace kx7 {

// The reference loop's block: both decode tables and the bit reader's word
// buffer in 64 KB, all within 16-bit offsets of one base. (The fast loop's
// FastTables hold its own tables and the word buffer.)
struct TableBlock {
  uint16_t main_entry_symbol[kTableEntries];
  uint8_t main_entry_length[kTableEntries];
  uint16_t match_length_entry_symbol[kTableEntries];
  uint8_t match_length_entry_length[kTableEntries];
  uint8_t word_buffer[kWordBufferBytes];
  uint8_t unused[15360];
};
static_assert(offsetof(TableBlock, main_entry_symbol) == 0);
static_assert(offsetof(TableBlock, main_entry_length) == 16384);
static_assert(offsetof(TableBlock, match_length_entry_symbol) == 24576);
static_assert(offsetof(TableBlock, match_length_entry_length) == 40960);
static_assert(offsetof(TableBlock, word_buffer) == 49152);
static_assert(sizeof(TableBlock) == 65536);

// Each 64 KB block is requested 15 bytes larger and used from its first
// 16-byte boundary.
inline constexpr size_t kBlockRequest = 65551;

enum class DecodeLoop : uint8_t { reference, fast };

// Everything one run of the decoder works on.
struct Decoder {
  BitInput bit_input;
  CodeLengthState code_lengths;
  OutputWindow window;
  // The reference loop's tables; nullptr and empty for the fast loop.
  TableBlock* tables;
  DecodeTable main_table;
  DecodeTable match_length_table;
  FastTables* fast_tables;  // the fast loop's tables, nullptr for the reference loop
  void* window_block;       // as obtained, for release
  void* table_block;
};

// decode_stream in three steps, for callers that must release the memory
// themselves when the end handler does not return (tests).
void start_decoder(Decoder& d, ByteSource& source, ChunkConsumer& consumer, uint32_t limit,
                   DecodeLoop loop);
void run_decoder(Decoder& d);
void finish_decoder(Decoder& d);

// Decodes the stream from `source` and hands it to `consumer`, at most
// `limit` bytes (kOutputLimit for an extraction). Damage ends the program
// with the damage message.
void decode_stream(ByteSource& source, ChunkConsumer& consumer, uint32_t limit);
void decode_stream(ByteSource& source, ChunkConsumer& consumer, uint32_t limit, DecodeLoop loop);

}  // namespace kx7
