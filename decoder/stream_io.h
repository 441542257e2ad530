// The decoder's two seams: where compressed bytes come from and where the
// decoded stream goes. The decoder knows nothing of files or members.
#pragma once

#include <cstdint>

namespace kx7 {

class ByteSource {
 public:
  // Copies up to n bytes (n <= 1,537) of the compressed stream to
  // destination and returns how many it copied. Fewer than n only at the
  // true end of the data; the rest of destination is left unchanged.
  virtual uint16_t fill_bytes(uint8_t* destination, uint16_t n) = 0;

 protected:
  ~ByteSource() = default;
};

class ChunkConsumer {
 public:
  // A run of 1..32,768 decoded bytes, valid only during the call. Runs are
  // consecutive pieces of the decoded stream, in order.
  virtual void consume_chunk(const uint8_t* bytes, uint16_t count) = 0;

 protected:
  ~ChunkConsumer() = default;
};

}  // namespace kx7
