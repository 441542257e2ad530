// The circular output window in two halves. Each completed half is handed
// to the consumer straight from the window, without the zero preset.
#pragma once

#include <cstdint>

#include "common/stream_format.h"
#include "decoder/stream_io.h"

namespace kx7 {

// A position's top bit: the half it lies in.
inline constexpr uint16_t kHalfBit = kHalfSize;

// Where the decoding stands after a symbol, a half flush or a block: it
// goes on, or the block has ended at its end-of-block marker, or the
// output limit has been reached (and no more is decoded).
enum class Decoded : uint8_t { go_on, end_of_block, output_limit };

struct OutputWindow {
  uint8_t* bytes;      // 65,536 bytes; positions wrap at 65,536
  uint16_t write_pos;  // where the next decoded byte goes
  uint16_t boundary;   // write_pos & 0x8000 once the half being filled is complete
  uint16_t skip;       // bytes at the start of the half being filled not handed over
  uint32_t total;      // bytes handed over so far
  uint32_t limit;      // the most bytes that may be handed over
  ChunkConsumer* consumer;
};

// Clears the whole window, so that no match can copy bytes that were never
// written, and sets skip to the 512-byte preset.
void preset_window(OutputWindow& window);

// Hands over the half just completed and flips boundary: output_limit when
// the limit has been reached, else go_on.
Decoded flush_half(OutputWindow& window);

// Hands over the filled part of the half being filled.
void flush_rest(OutputWindow& window);

}  // namespace kx7
