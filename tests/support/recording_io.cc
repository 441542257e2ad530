/*
 * Feeds the decoder from memory and writes down what crosses its two seams. Both sources log the
 * requested and the delivered count of each fill, so short fills show up in the log, and the
 * consumer copies each run at once.
 */
#include "tests/support/recording_io.h"

#include <algorithm>
#include <cstring>

namespace kx7::testing {

uint16_t MemorySource::fill_bytes(uint8_t* destination, uint16_t n) {
  size_t count = std::min<size_t>(n, data_.size() - position_);
  if (count != 0) std::memcpy(destination, data_.data() + position_, count);
  position_ += count;
  ++fill_calls_;
  if (log_ != nullptr) {
    log_->push_back({StreamEvent::fill, n, static_cast<uint32_t>(count)});
  }
  return static_cast<uint16_t>(count);
}

uint16_t PiecewiseSource::fill_bytes(uint8_t* destination, uint16_t n) {
  uint16_t count = 0;
  while (count < n && piece_ < pieces_.size()) {
    // Moving on inside the loop lets one fill span pieces and skips empty ones.
    if (offset_ == pieces_[piece_].size()) {
      ++piece_;
      offset_ = 0;
      continue;
    }
    destination[count++] = pieces_[piece_][offset_++];
  }
  if (log_ != nullptr) log_->push_back({StreamEvent::fill, n, count});
  return count;
}

void RecordingConsumer::consume_chunk(const uint8_t* bytes, uint16_t count) {
  if (first_ == nullptr) first_ = bytes;
  // Offsets are relative to the first run's address, so the runs must lie in one buffer. A run
  // starting 512 bytes below the first gets offset 0.
  auto offset = static_cast<uint32_t>(512 + (bytes - first_));
  runs.push_back({std::vector<uint8_t>(bytes, bytes + count), offset});
  uint64_t bit =
      reader != nullptr ? consumed_bits(*reader, reader->word_index, reader->word_bits) : 0;
  if (log_ != nullptr) log_->push_back({StreamEvent::chunk, 0, count, bit});
}

std::vector<uint8_t> RecordingConsumer::data() const {
  std::vector<uint8_t> all;
  for (const RecordedRun& run : runs) all.insert(all.end(), run.bytes.begin(), run.bytes.end());
  return all;
}

std::vector<size_t> RecordingConsumer::sizes() const {
  std::vector<size_t> result;
  for (const RecordedRun& run : runs) result.push_back(run.bytes.size());
  return result;
}

}  // namespace kx7::testing
