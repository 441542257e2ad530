// The block index section of the extension record: where the stream's
// blocks start every so often, for decoding the stream in parts.
//
//   count u32 | count entries of kIndexEntrySize bytes
//   entry: bit position u64 | output position u32 | 344 code lengths,
//          two to a byte, the first in the low four bits
//
// The bit position counts the stream's bits before the block's
// another-block bit; the output position, the decoded bytes before the
// block; the lengths are the previous block's, against which the block's
// header is read. The stream's own start is not an entry. Entries follow
// one another in both positions.
#pragma once

#include <cstdint>

#include "common/stream_format.h"
#include "decoder/parallel_decode.h"

namespace kx7 {

inline constexpr uint32_t kIndexCountSize = 4;
inline constexpr uint32_t kIndexLengthBytes = kCodeLengthCount / 2;
inline constexpr uint32_t kIndexEntrySize = 8 + 4 + kIndexLengthBytes;  // 184
static_assert(kCodeLengthCount % 2 == 0);

// A checked section, read in place: it points into the record's body.
struct BlockIndex {
  const uint8_t* entries = nullptr;
  uint32_t count = 0;
};

// True when the bytes are a sound section: its framing, lengths of at most
// 13 and entries in order. An index that is not sound is not used.
bool parse_block_index(const uint8_t* bytes, uint32_t size, BlockIndex& index);

BlockStart index_entry(const BlockIndex& index, uint32_t i);

// One entry's bytes, for the writer.
void put_index_entry(const BlockStart& start, uint8_t* out);

}  // namespace kx7
