// Block headers: reads a header's fields (common/stream_format.h) into the
// block's code lengths, keeping each block's lengths as the previous
// lengths of the next, and builds the block's decode tables.
#pragma once

#include <cstdint>

#include "common/stream_format.h"
#include "decoder/bit_input.h"
#include "decoder/decode_table.h"

namespace kx7 {

// The header reader's state for one run.
struct CodeLengthState {
  DeltaTable delta_table;
  CodeLengths previous_lengths;
  CodeLengths block_lengths;
};

// Sets up the DeltaTable and makes the defaults the previous lengths.
void init_code_lengths(CodeLengthState& state);
void set_default_lengths(CodeLengthState& state);

// Reads one code-length header (from the lengths-sent bit on) into `out`
// and previous_lengths.
void read_code_lengths(CodeLengthState& state, BitInput& in, CodeLengths& out);

// Reads the another-block bit and, when a block follows, its lengths into
// block_lengths. True when a block follows, false at the end of the stream.
bool read_block_lengths(CodeLengthState& state, BitInput& in);

// read_block_lengths, and when a block follows it builds its tables.
// True when a block follows, false at the end of the stream.
bool read_block_header(CodeLengthState& state, BitInput& in, const DecodeTable& main_table,
                       const DecodeTable& match_length_table);

}  // namespace kx7
