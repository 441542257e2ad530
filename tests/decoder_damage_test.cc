// Damaged streams: data that ends early, codes that are no prefix codes,
// table entries the block's code leaves open, and matches too long for the
// window's halves.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/messages.h"
#include "tests/support/recording_decode.h"
#include "tests/support/stream_writer.h"

namespace kx7 {
namespace {

using testing::DecodeRecord;
using testing::Lengths;
using testing::TrackedWriter;

void expect_damaged(const DecodeRecord& r, const char* what) {
  EXPECT_TRUE(r.ended) << what;
  EXPECT_EQ(r.end_code, kExitDamaged) << what;
  EXPECT_EQ(r.end_message, kMsgDamaged) << what;
}

// A stream of delta and default blocks, literals and matches, over three
// window halves.
TrackedWriter mixed_stream(uint32_t seed, size_t symbols) {
  std::mt19937 random(seed);
  TrackedWriter w;
  Lengths lengths = testing::default_lengths();
  size_t per_block = symbols / 4 + 1;
  for (size_t i = 0; i < symbols; ++i) {
    if (i % per_block == 0) {
      if (i != 0) w.end_block(static_cast<uint16_t>(random() % 28));
      if ((i / per_block) % 2 == 0) {
        w.default_block();
      } else {
        w.delta_block(lengths, 3);
      }
    }
    if (w.expected.size() > 10 && random() % 3 == 0) {
      // One draw per statement: argument order differs between compilers.
      uint32_t distance = 1 + random() % std::min<size_t>(w.expected.size(), 65535);
      uint32_t length = 3 + random() % 60;
      w.match(distance == 64001 ? 64000 : distance, length);  // 64,001 ends a block
    } else {
      w.literal(static_cast<uint8_t>(random()));
    }
  }
  w.end_block();
  w.end_stream();
  return w;
}

TEST(DamagedStream, EveryCutEitherDecodesWholeOrEndsAtTheFirstMissingBit) {
  TrackedWriter w = mixed_stream(21, 40000);
  uint64_t needed_bits = w.bits().bit_count();
  std::vector<uint8_t> stream = w.finish(0);
  ASSERT_GT(w.expected.size(), 2u * 32768);
  std::mt19937 random(1);
  std::vector<size_t> cuts = {
      0, 1, 2, 3, 4, 5, 6, 100, stream.size() - 2, stream.size() - 1, stream.size()};
  for (int i = 0; i < 150; ++i) cuts.push_back(random() % stream.size());
  // Around every refill of the word buffer and every half completion.
  for (size_t at = 1024; at < stream.size(); at += 1024) {
    for (size_t d : {at - 3, at - 1, at, at + 1, at + 2}) cuts.push_back(d);
  }
  for (uint64_t bit : w.half_done_bits) {
    for (long d = -4; d <= 4; ++d) cuts.push_back(static_cast<size_t>(bit / 8 + d));
  }
  for (size_t cut : cuts) {
    if (cut > stream.size()) continue;
    std::vector<uint8_t> part(stream.begin(), stream.begin() + static_cast<long>(cut));
    for (DecodeLoop loop : {DecodeLoop::reference, DecodeLoop::fast}) {
      DecodeRecord r = testing::record_decode(part, 1000000000, loop);
      uint64_t available = (cut & ~size_t{1}) * 8;
      if (available >= needed_bits) {
        EXPECT_FALSE(r.ended) << "cut " << cut;
        EXPECT_EQ(r.data(), w.expected) << "cut " << cut;
        continue;
      }
      expect_damaged(r, "truncated");
      // Every half completed within the data is handed over; nothing else.
      size_t halves = 0;
      while (halves < w.half_done_bits.size() && w.half_done_bits[halves] <= available) ++halves;
      ASSERT_EQ(r.runs.size(), halves) << "cut " << cut;
      std::vector<uint8_t> data = r.data();
      ASSERT_TRUE(std::equal(data.begin(), data.end(), w.expected.begin())) << "cut " << cut;
    }
  }
}

TEST(DamagedStream, OverSubscribedCodesAreDamage) {
  {
    // Pre-code: fifteen 1-bit codes.
    testing::StreamWriter w;
    const uint8_t ones[15] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    w.bits().put_bits(0b11, 2);
    w.bits().put_bits(3, 2);
    for (uint8_t l : ones) w.bits().put_bits(l, 3);
    w.bits().put_bits(0, 32);
    expect_damaged(testing::record_decode(w.finish()), "pre-code");
  }
  for (int first : {0, 316}) {
    // Main or match-length code with three 1-bit codes.
    Lengths lengths{};
    for (int s = 0; s < testing::kAllSymbols; ++s) lengths[s] = 13;
    lengths[first] = lengths[first + 1] = lengths[first + 2] = 1;
    TrackedWriter x;
    x.default_block();
    x.literal('a');
    x.end_block();
    x.delta_block(lengths, 3);
    x.bits().put_bits(0, 32);
    DecodeRecord r = testing::record_decode(x.finish());
    expect_damaged(r, first == 0 ? "main" : "match length");
    EXPECT_TRUE(r.runs.empty());
  }
}

TEST(DamagedStream, UncoveredTableEntriesAreDamage) {
  {
    // The default main code leaves 1111111xxxxxx open.
    TrackedWriter w;
    w.default_block();
    w.literal('a');
    w.bits().put_bits(0x1FC0, 13);
    w.bits().put_bits(0, 32);
    expect_damaged(testing::record_decode(w.finish()), "main");
  }
  // A block whose match-length code has the single code 0 (symbol 0):
  // a match or marker whose length code starts with 1 is damage.
  Lengths lengths = testing::default_lengths();
  for (int s = 316; s < testing::kAllSymbols; ++s) lengths[s] = 0;
  lengths[316] = 1;
  for (bool marker : {false, true}) {
    TrackedWriter w;
    w.delta_block(lengths, 3);
    w.literal('a');
    w.main_symbol(marker ? 315 : 256);
    if (marker) w.bits().put_bits(2561, 12);
    w.bits().put_bits(1, 1);
    w.bits().put_bits(0, 32);
    expect_damaged(testing::record_decode(w.finish()), marker ? "marker" : "match");

    TrackedWriter good;  // the same block with the covered code decodes
    good.delta_block(lengths, 3);
    good.literal('a');
    if (!marker) good.match(1, 3);
    good.end_block();
    good.end_stream();
    DecodeRecord r = testing::record_decode(good.finish());
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(r.data(), good.expected);
  }
  {
    // A pre-code with only symbol 0 (code 0): a 1 bit among the values.
    testing::StreamWriter w;
    uint8_t pre[15] = {1};
    w.raw_delta_block(3, pre, {0, 0, 0});
    w.bits().put_bits(1, 1);
    w.bits().put_bits(0, 32);
    expect_damaged(testing::record_decode(w.finish()), "pre-code");
  }
}

TEST(OverLongMatch, EachHalfIsHandedOverAsTheCopyCompletesIt) {
  // A match of n bytes starting at offset o of its half breaks the window
  // rule when o + n > 65,535; such copies still decode to the stream.
  struct Case {
    size_t literals;  // before the match; the first half starts at 512
    uint32_t distance;
    uint32_t length;
  };
  for (const Case& c :
       {Case{32256 + 30052, 1, 35482}, Case{32256 + 30053, 1, 35482}, Case{32256 + 30054, 3, 35482},
        Case{32256 + 32767, 2, 35482}, Case{32000, 7, 35000}, Case{32255, 100, 33000},
        Case{32256 + 40000, 65535, 35482}}) {
    TrackedWriter w;
    w.default_block();
    for (size_t i = 0; i < c.literals; ++i) w.literal(static_cast<uint8_t>(i * 31 + i / 256));
    w.match(c.distance, c.length);
    w.literal('!');
    w.end_block();
    w.end_stream();
    std::vector<uint8_t> stream = w.finish();
    for (DecodeLoop loop : {DecodeLoop::reference, DecodeLoop::fast}) {
      DecodeRecord r = testing::record_decode(stream, 1000000000, loop);
      EXPECT_FALSE(r.ended);
      EXPECT_EQ(r.sizes(), testing::expected_run_sizes(w.expected.size())) << c.literals;
      EXPECT_EQ(r.data(), w.expected) << c.literals;
      // Halves completed inside the copy are handed over at that point.
      DecodeRecord limited = testing::record_decode(stream, 32256 + 32768, loop);
      EXPECT_EQ(limited.data(),
                std::vector<uint8_t>(w.expected.begin(), w.expected.begin() + 32256 + 32768));
    }
  }
}

}  // namespace
}  // namespace kx7
