// The stream encoder: turns a decoded stream (member records and data, any
// chunking) into the compressed stream that decoder/ reads back exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx7 {

// Where the compressed bytes go, in order.
class CompressedSink {
 public:
  virtual void put_bytes(const uint8_t* data, size_t n) = 0;

 protected:
  ~CompressedSink() = default;
};

struct EncoderOptions {
  // 1 to 9, from fast to small (encoder/levels.h): 1 and 2 parse greedily,
  // 3 to 7 lazily, 8 and 9 near-optimally under the real bit costs. 6 is
  // the default.
  int level = 6;
  // Parsing threads for levels 8 and 9 (0 counts as 1), as many as fit in
  // the encoder's memory budget. The output is the same for any count.
  unsigned threads = 0;
};

// What the encoder chose for each block, for tests and figures.
struct BlockRecord {
  bool default_lengths = false;  // header "1, 0"
  int group_flags = 0;           // F of a delta header
  bool run_used = false;         // the pre-code's run symbol appears
  uint32_t tokens = 0;           // literals and matches
};

struct EncoderStats {
  std::vector<BlockRecord> blocks;
};

class Encoder {
 public:
  Encoder(const EncoderOptions& options, CompressedSink& sink);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Appends decoded-stream bytes. Memory stays bounded by the window and the
  // block size whatever the total.
  void write(const uint8_t* data, size_t n);
  // Codes what is pending, writes the final block bit and pads the stream so
  // that the decoder's look-ahead never needs bytes that are not there.
  // Call it once, after the last write(); without it the stream is
  // incomplete. Levels 8 and 9 parse a batch of 512 KB stretches, one per thread, at once.
  void finish();
  // Compressed bytes handed to the sink so far.
  uint64_t compressed_size() const;
  const EncoderStats& stats() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace kx7
