// What the consumer receives: run sizes, their window positions, and the
// output limit.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/recording_decode.h"
#include "tests/support/stream_writer.h"

namespace kx7 {
namespace {

using testing::DecodeRecord;

// Bytes 32,768 or 65,536 apart always differ here (byte 0 is 0, byte 32,768 is 196), so data taken
// from the wrong half of the window fails the comparison.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  return data;
}

// `n` must not exceed `data.size()`.
std::vector<uint8_t> prefix(const std::vector<uint8_t>& data, size_t n) {
  return std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(n));
}

// `offsets[i]` is the window position where the run of `sizes[i]` bytes starts, so both lists have
// one entry per run.
struct WindowCase {
  size_t stream_size;
  uint32_t limit;
  std::vector<size_t> sizes;
  std::vector<uint32_t> offsets;
};

TEST(OutputWindow, RunSizesPositionsAndLimits) {
  const uint32_t kNoLimit = 1000000000;
  // The first run starts at 512 and ends at 32,768, hence 32,256 bytes; later runs start at 32,768
  // and 0 in turn. A limit cuts the last run short: 100,000 - 32,256 - 2 * 32,768 = 2,208.
  const WindowCase cases[] = {
      {1, kNoLimit, {1}, {512}},
      {32255, kNoLimit, {32255}, {512}},
      {32256, kNoLimit, {32256}, {512}},
      {32257, kNoLimit, {32256, 1}, {512, 32768}},
      {97792, kNoLimit, {32256, 32768, 32768}, {512, 32768, 0}},
      {97793, kNoLimit, {32256, 32768, 32768, 1}, {512, 32768, 0, 32768}},
      {150000, 32256, {32256}, {512}},
      {150000, 32257, {32256, 1}, {512, 32768}},
      {150000, 100000, {32256, 32768, 32768, 2208}, {512, 32768, 0, 32768}},
      {50000, 49999, {32256, 17743}, {512, 32768}},
      {97792, 97792, {32256, 32768, 32768}, {512, 32768, 0}},
      {5000, 0, {}, {}},
  };
  for (const WindowCase& c : cases) {
    std::vector<uint8_t> data = pattern(c.stream_size);
    DecodeRecord r = testing::record_decode(testing::literal_stream(data), c.limit);
    ASSERT_FALSE(r.ended);
    EXPECT_EQ(r.sizes(), c.sizes) << c.stream_size << " limit " << c.limit;
    std::vector<uint32_t> offsets;
    for (const testing::RecordedRun& run : r.runs) offsets.push_back(run.window_offset);
    EXPECT_EQ(offsets, c.offsets) << c.stream_size << " limit " << c.limit;
    // Summing the expected sizes gives the length of the prefix that must arrive; for limit 0 it
    // is empty.
    size_t handed = 0;
    for (size_t s : c.sizes) handed += s;
    EXPECT_EQ(r.data(), prefix(data, handed));
  }
}

TEST(OutputWindow, LimitStopsDecodingAtTheNextHalf) {
  // With the limit at 32,256 decoding goes on to the end of the second
  // half and stops there: the rest of the source is never read.
  std::vector<uint8_t> data = pattern(400000);
  std::vector<uint8_t> stream = testing::literal_stream(data);
  DecodeRecord r = testing::record_decode(stream, 32256);
  EXPECT_EQ(r.sizes(), std::vector<size_t>{32256});
  // Two halves yield 32,256 + 32,768 = 65,024 bytes, about a sixth of the data, so a third leaves
  // room for reading ahead.
  EXPECT_LT(r.bytes_read, stream.size() / 3);
}

}  // namespace
}  // namespace kx7
