// In-memory ends of the decoder's two seams for tests: a ByteSource that
// serves a vector, and a ChunkConsumer that records every run it is handed.
// Both can append to one shared event log, so a test can compare the order
// of source reads and hand-overs between two decoder runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/bit_input.h"
#include "decoder/stream_io.h"

namespace kx7::testing {

struct StreamEvent {
  enum Kind : uint8_t { fill, chunk } kind;
  uint32_t requested;  // fill: bytes asked for; chunk: 0
  uint32_t count;      // bytes copied or handed over
  uint64_t bit = 0;    // chunk: bits the reader had consumed (when it is known)
  bool operator==(const StreamEvent&) const = default;
};
using EventLog = std::vector<StreamEvent>;

// Serves `data` from its start; a fill returns fewer bytes than asked only
// when the data runs out.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> data, EventLog* log = nullptr)
      : data_(std::move(data)), log_(log) {}

  uint16_t fill_bytes(uint8_t* destination, uint16_t n) override;

  size_t position() const { return position_; }
  int fill_calls() const { return fill_calls_; }

 private:
  std::vector<uint8_t> data_;
  EventLog* log_;
  size_t position_ = 0;
  int fill_calls_ = 0;
};

// Serves the concatenation of several pieces (as volume files would), each
// fill copying across piece boundaries byte by byte.
class PiecewiseSource final : public ByteSource {
 public:
  explicit PiecewiseSource(std::vector<std::vector<uint8_t>> pieces, EventLog* log = nullptr)
      : pieces_(std::move(pieces)), log_(log) {}
  uint16_t fill_bytes(uint8_t* destination, uint16_t n) override;

 private:
  std::vector<std::vector<uint8_t>> pieces_;
  EventLog* log_;
  size_t piece_ = 0, offset_ = 0;
};

struct RecordedRun {
  std::vector<uint8_t> bytes;
  // Position of the run's first byte in the window, taking the very first
  // run of the stream to start at 512 (where the decoder puts it).
  uint32_t window_offset;
  bool operator==(const RecordedRun&) const = default;
};

class RecordingConsumer final : public ChunkConsumer {
 public:
  explicit RecordingConsumer(EventLog* log = nullptr) : log_(log) {}

  void consume_chunk(const uint8_t* bytes, uint16_t count) override;

  std::vector<RecordedRun> runs;
  // When set, each hand-over logs how many bits this reader had consumed.
  const BitInput* reader = nullptr;

  // All runs joined: the decoded stream as handed over.
  std::vector<uint8_t> data() const;
  std::vector<size_t> sizes() const;

 private:
  EventLog* log_;
  const uint8_t* first_ = nullptr;
};

}  // namespace kx7::testing
