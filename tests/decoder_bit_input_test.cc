#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decoder/bit_input.h"
#include "tests/support/recording_io.h"
#include "tests/support/stream_writer.h"

namespace kx7 {
namespace {

using testing::EventLog;
using testing::MemorySource;
using testing::StreamEvent;

struct Reader {
  explicit Reader(std::vector<uint8_t> bytes, EventLog* log = nullptr)
      : source(std::move(bytes), log) {
    init_bit_input(in, source, buffer);
  }
  ~Reader() { release_bit_input(in); }
  MemorySource source;
  uint8_t buffer[kWordBufferBytes] = {};
  BitInput in{};
};

TEST(BitInput, ReadsLittleEndianWordsMostSignificantBitFirst) {
  Reader r({0x34, 0x12, 0x78, 0x56});
  EXPECT_EQ(peek_bits(r.in), 0x246);
  EXPECT_EQ(r.in.word_bits, 3);
  EXPECT_EQ(get_bits(r.in, 4), 1);
  EXPECT_EQ(get_bits(r.in, 16), 0x2345);
  EXPECT_FALSE(r.in.owns_buffer);
}

TEST(BitInput, ConsumeStepsOntoTheNextWordExactly) {
  Reader a({0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A});
  consume_bits(a.in, 3);  // the first word's last three bits
  EXPECT_EQ(a.in.word_bits, 16);
  EXPECT_EQ(peek_bits(a.in), 0x1234 & 0x1FFF);  // bits 3..15

  Reader b({0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A});
  consume_bits(b.in, 13);  // 3 bits of the first word, 10 of the second
  EXPECT_EQ(b.in.word_bits, 6);
  EXPECT_EQ(peek_bits(b.in), ((0x1234 & 7) << 10) | (0x5678 >> 6));  // bits 13..25

  Reader c({0x00, 0xB4});  // 1011 0100 ...
  EXPECT_EQ(get_bits(c.in, 1), 1);
  EXPECT_EQ(get_bits(c.in, 2), 1);
  EXPECT_EQ(get_bits(c.in, 3), 5);
  consume_bits(c.in, 0);
  EXPECT_EQ(get_bits(c.in, 2), 0);
}

TEST(BitInput, EveryWidthReadsTheSameBitsAsOneAtATime) {
  std::vector<uint8_t> bytes(3000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  Reader single(bytes);
  Reader mixed(bytes);
  for (unsigned n = 1, done = 0; done + 16 < bytes.size() * 8 - 32; n = n % 16 + 1) {
    uint32_t expected = 0;
    for (unsigned i = 0; i < n; ++i) expected = (expected << 1) | get_bits(single.in, 1);
    ASSERT_EQ(get_bits(mixed.in, n), expected) << "at bit " << done << " width " << n;
    done += n;
  }
}

TEST(BitInput, BufferIsRefilledWhenItsLastWordIsTaken) {
  // Word i of the stream holds i; the 513th word is the first of the next
  // 1,024 bytes, read the moment word 511 is taken.
  std::vector<uint8_t> bytes;
  for (unsigned i = 0; i < 1200; ++i) {
    bytes.push_back(static_cast<uint8_t>(i));
    bytes.push_back(static_cast<uint8_t>(i >> 8));
  }
  EventLog log;
  Reader r(bytes, &log);
  EXPECT_EQ(log.size(), 1u);
  for (unsigned word = 0; word < 511; ++word) ASSERT_EQ(get_bits(r.in, 16), word);
  // The reader runs 13 bits ahead: word 511 is taken already, so the
  // second block has been read.
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(r.in.word_index, 0);
  EXPECT_EQ(get_bits(r.in, 16), 511);
  EXPECT_EQ(get_bits(r.in, 16), 512);
  EXPECT_EQ(r.in.word_index, 2);
  EXPECT_EQ(log[1], (StreamEvent{StreamEvent::fill, 1024, 1024}));
}

TEST(BitInput, ShortFillLeavesZerosAndRecordsTheEnd) {
  std::vector<uint8_t> bytes = {0x34, 0x12, 0x78};  // odd: the last word lacks its high byte
  Reader r(bytes);
  EXPECT_EQ(r.in.available_bits, 16u);
  EXPECT_EQ(get_bits(r.in, 16), 0x1234);
  EXPECT_EQ(get_bits(r.in, 16), 0x0078);
  EXPECT_EQ(get_bits(r.in, 13), 0);
}

TEST(BitInput, OwnBufferIsAllocatedAndReleased) {
  MemorySource source({1, 2});
  BitInput in{};
  init_bit_input(in, source, nullptr);
  EXPECT_TRUE(in.owns_buffer);
  EXPECT_EQ(get_bits(in, 16), 0x0201);
  release_bit_input(in);
  EXPECT_EQ(in.word_buffer, nullptr);
}

}  // namespace
}  // namespace kx7
