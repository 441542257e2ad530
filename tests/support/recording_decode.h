// Runs the stream decoder over an in-memory stream for tests and records
// what it hands over, the source reads, and whether it ended with the
// damage error (caught through the end handler, memory released).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/decode_stream.h"
#include "tests/support/recording_io.h"

namespace kx7::testing {

struct DecodeRecord {
  std::vector<RecordedRun> runs;
  EventLog events;     // fills and hand-overs in order
  bool ended = false;  // the end handler was called
  int end_code = 0;
  std::string end_message;
  size_t bytes_read = 0;  // from the source

  std::vector<uint8_t> data() const;
  std::vector<size_t> sizes() const;
};

DecodeRecord record_decode(const std::vector<uint8_t>& stream, uint32_t limit = 1000000000,
                           DecodeLoop loop = DecodeLoop::fast);
// The same from any source. Hand-overs are logged to `log` (which the
// source may log its fills to as well) and copied to the record's events.
DecodeRecord record_decode(ByteSource& source, EventLog& log, uint32_t limit = 1000000000,
                           DecodeLoop loop = DecodeLoop::fast);

}  // namespace kx7::testing
