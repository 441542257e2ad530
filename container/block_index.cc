/*
 * Checks, reads and writes the entries that let decoding begin at a block inside the stream.
 * parse_block_index validates the whole section but keeps only a pointer into the caller's bytes,
 * so these must outlive the BlockIndex. index_entry decodes an entry anew at each call and checks
 * nothing, so i must be below count.
 */
#include "container/block_index.h"

#include "common/endian.h"

namespace kx7 {
namespace {

// The entry's own fields, with no check of the order.
BlockStart read_entry(const uint8_t* p) {
  BlockStart start;
  start.bit_position = load_le64(p);
  start.output_position = load_le32(p + 8);
  for (uint32_t i = 0; i < kIndexLengthBytes; ++i) {
    start.previous_lengths.length[2 * i] = p[12 + i] & 0x0F;
    start.previous_lengths.length[2 * i + 1] = p[12 + i] >> 4;
  }
  return start;
}

// Four bits can also hold 14 and 15, which no code length may be.
bool lengths_sound(const CodeLengths& lengths) {
  for (uint8_t length : lengths.length) {
    if (length > kMaxCodeLength) return false;
  }
  return true;
}

}  // namespace

bool parse_block_index(const uint8_t* bytes, uint32_t size, BlockIndex& index) {
  if (size < kIndexCountSize) return false;
  const uint32_t count = load_le32(bytes);
  // Dividing avoids a product that could overflow: 372 bytes leave 368, which is 2 entries of 184.
  if ((size - kIndexCountSize) / kIndexEntrySize != count ||
      (size - kIndexCountSize) % kIndexEntrySize != 0) {
    return false;
  }
  // An entry that repeats the stream's own start is refused too.
  BlockStart last = stream_start();
  for (uint32_t i = 0; i < count; ++i) {
    const BlockStart start = read_entry(bytes + kIndexCountSize + i * kIndexEntrySize);
    if (start.bit_position <= last.bit_position || start.output_position <= last.output_position ||
        !lengths_sound(start.previous_lengths)) {
      return false;
    }
    last = start;
  }
  index.entries = bytes + kIndexCountSize;
  index.count = count;
  return true;
}

BlockStart index_entry(const BlockIndex& index, uint32_t i) {
  return read_entry(index.entries + i * kIndexEntrySize);
}

void put_index_entry(const BlockStart& start, uint8_t* out) {
  store_le64(out, start.bit_position);
  store_le32(out + 8, start.output_position);
  for (uint32_t i = 0; i < kIndexLengthBytes; ++i) {
    // Lengths 5 and 12 become 0xC5.
    out[12 + i] = static_cast<uint8_t>(start.previous_lengths.length[2 * i] |
                                       (start.previous_lengths.length[2 * i + 1] << 4));
  }
}

}  // namespace kx7
