// The decode loop: literals and matches of one block into the window, up
// to the block's end-of-block marker (the alphabets are in
// common/stream_format.h).
#pragma once

#include <cstdint>

#include "decoder/bit_input.h"
#include "decoder/decode_table.h"
#include "decoder/output_window.h"

namespace kx7 {

// Decodes until the end-of-block marker (end_of_block) or until a half
// flush reports the output limit (output_limit). The bit reader's state is kept in
// locals for the whole block and stored back on return and at each flush.
// A match too long for the window's halves (one that would also write the
// last byte of the other half) hands over the half being filled as soon as
// the copy completes it, so no byte is overwritten before it is handed over.
Decoded decode_block(BitInput& in, const DecodeTable& main_table,
                     const DecodeTable& match_length_table, OutputWindow& window);

}  // namespace kx7
