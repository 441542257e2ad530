// The test stream writer is the yardstick of the decoder tests; these pin
// it to the format's own examples so the two cannot share a misreading.
#include <gtest/gtest.h>

#include "tests/support/stream_writer.h"

namespace kx7::testing {
namespace {

TEST(StreamWriter, BitsGoIntoLittleEndianWordsMostSignificantFirst) {
  BitWriter bits;
  bits.put_bits(0x1234, 16);
  bits.put_bits(0x5, 4);
  bits.put_bits(0x678, 12);
  // The 4 and 12 bits share the second word, 0x5678, which is stored low byte first as 78 56.
  EXPECT_EQ(bits.finish(0), (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56}));
}

TEST(StreamWriter, FinishPadsTheLastWordAndAddsZeroWords) {
  BitWriter bits;
  // The single bit takes the top of its word, giving 0x8000; the four zero bytes behind it are the
  // two words finish() adds by default.
  bits.put_bits(1, 1);
  EXPECT_EQ(bits.finish(), (std::vector<uint8_t>{0x00, 0x80, 0, 0, 0, 0}));
}

TEST(StreamWriter, CanonicalCodeOrdersByLengthThenSymbol) {
  // In binary, length 1 gets 0, length 2 gets (0 + 1) << 1 = 10, and length 3 starts at (10 + 1)
  // << 1 = 110.
  const uint8_t lengths[] = {2, 1, 3, 3, 0};
  PrefixCode code = canonical_code(lengths, 5);
  EXPECT_EQ(code.code[1], 0b0);
  EXPECT_EQ(code.code[0], 0b10);
  EXPECT_EQ(code.code[2], 0b110);
  EXPECT_EQ(code.code[3], 0b111);
  EXPECT_EQ(code.length[4], 0);
}

TEST(StreamWriter, DistanceAndLengthCodingsAtTheirEdges) {
  struct Case {
    uint32_t value;
    Coded coded;
  };
  // The cases sit on both sides of each change in extra bits. With 4 of them symbols step by 16,
  // so 285 reaches 16 + 14 * 16 + 15 = 255.
  for (Case c : {Case{1, {256, 0, 0}}, Case{15, {270, 0, 0}}, Case{16, {271, 4, 0}},
                 Case{255, {285, 4, 15}}, Case{256, {286, 8, 0}}, Case{4095, {300, 8, 255}},
                 Case{4096, {301, 12, 0}}, Case{65535, {315, 12, 4095}}}) {
    Coded d = code_distance(c.value);
    EXPECT_EQ(d.symbol, c.coded.symbol) << c.value;
    EXPECT_EQ(d.extra_bits, c.coded.extra_bits) << c.value;
    EXPECT_EQ(d.extra, c.coded.extra) << c.value;
  }
  // Symbol 15 ends at 11 + 7 * 2 + 1 = 26, and symbol 27 at 2715 + 32767 = 35482.
  for (Case c : {Case{3, {0, 0, 0}}, Case{10, {7, 0, 0}}, Case{11, {8, 1, 0}}, Case{26, {15, 1, 1}},
                 Case{27, {16, 3, 0}}, Case{90, {23, 3, 7}}, Case{91, {24, 6, 0}},
                 Case{155, {25, 9, 0}}, Case{666, {25, 9, 511}}, Case{667, {26, 11, 0}},
                 Case{2715, {27, 15, 0}}, Case{35482, {27, 15, 32767}}}) {
    Coded n = code_length(c.value);
    EXPECT_EQ(n.symbol, c.coded.symbol) << c.value;
    EXPECT_EQ(n.extra_bits, c.coded.extra_bits) << c.value;
    EXPECT_EQ(n.extra, c.coded.extra) << c.value;
  }
}

TEST(StreamWriter, DeltaMappingRowsArePermutationsStartingWithTheOldLength) {
  for (uint8_t p = 0; p < 14; ++p) {
    EXPECT_EQ(delta_map(p, 0), p);
    // Getting all 14 lengths back through delta_value shows that none is missing from row p.
    for (uint8_t want = 0; want < 14; ++want) EXPECT_EQ(delta_map(p, delta_value(p, want)), want);
  }
  EXPECT_EQ(delta_map(0, 1), 13);
  EXPECT_EQ(delta_map(8, 12), 0);
}

TEST(StreamWriter, SentSymbolCountsFollowTheGroupFlags) {
  // Flag bit 0 adds 28 symbols and bit 1 adds 128, so 188 + 28 + 128 = 344.
  EXPECT_EQ(sent_symbols(0).size(), 188u);
  EXPECT_EQ(sent_symbols(1).size(), 216u);
  EXPECT_EQ(sent_symbols(2).size(), 316u);
  EXPECT_EQ(sent_symbols(3).size(), 344u);
}

}  // namespace
}  // namespace kx7::testing
