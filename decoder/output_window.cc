/*
 * Delivers decoded bytes to the consumer, whole halves while decoding and the remainder at the
 * end, and cuts the last delivery so that total stays within limit.
 */
#include "decoder/output_window.h"

#include <cstring>

namespace kx7 {

void preset_window(OutputWindow& window) {
  std::memset(window.bytes, 0, kWindowSize);
  window.skip = kPresetSize;
}

Decoded flush_half(OutputWindow& window) {
  // The toggled boundary is also the start of the completed half: after the lower half it turns
  // from kHalfBit to 0, and the next flush waits for the position to wrap.
  window.boundary ^= kHalfBit;
  uint16_t start = window.boundary;
  uint32_t n = kHalfSize;
  if (window.skip != 0) {
    n -= window.skip;
    start = static_cast<uint16_t>(start + window.skip);
    window.skip = 0;
  }
  Decoded result = Decoded::go_on;
  if (static_cast<uint64_t>(window.total) + n > window.limit) {
    n = window.limit - window.total;
    result = Decoded::output_limit;
  }
  window.total += n;
  if (n != 0) window.consumer->consume_chunk(window.bytes + start, static_cast<uint16_t>(n));
  return result;
}

void flush_rest(OutputWindow& window) {
  uint16_t start = window.write_pos & kHalfBit;
  // skip is nonzero here only if no half was flushed before.
  uint32_t n = static_cast<uint16_t>(window.write_pos - start - window.skip);
  start = static_cast<uint16_t>(start + window.skip);
  if (static_cast<uint64_t>(window.total) + n > window.limit) n = window.limit - window.total;
  window.total += n;
  if (n != 0) window.consumer->consume_chunk(window.bytes + start, static_cast<uint16_t>(n));
}

}  // namespace kx7
