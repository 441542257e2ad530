// Round trips through the stream decoder (both of its loops) and through a
// plain reference decoder that also reports what it met: every level, data
// around the window's half boundaries, long runs, incompressible data, and
// the stream properties the decoder relies on (window rule, padding, header
// forms).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "tests/support/recording_decode.h"
#include "tests/support/ref_decoder.h"

namespace kx7 {
namespace {

using Bytes = std::vector<uint8_t>;

class VectorSink : public CompressedSink {
 public:
  void put_bytes(const uint8_t* data, size_t n) override {
    bytes.insert(bytes.end(), data, data + n);
  }
  Bytes bytes;
};

struct Encoded {
  Bytes stream;
  EncoderStats stats;
  uint64_t reported_size;
};

// Encodes `data`, written in pieces of `chunk` bytes (0: all at once).
Encoded encode(const Bytes& data, int level, unsigned threads = 1, size_t chunk = 0) {
  VectorSink sink;
  EncoderOptions options;
  options.level = level;
  options.threads = threads;
  Encoder encoder(options, sink);
  if (chunk == 0) {
    encoder.write(data.data(), data.size());
  } else {
    for (size_t at = 0; at < data.size(); at += chunk)
      encoder.write(data.data() + at, std::min(chunk, data.size() - at));
  }
  encoder.finish();
  return {sink.bytes, encoder.stats(), encoder.compressed_size()};
}

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Text-like data from a small vocabulary, lower-case words and line ends.
Bytes text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the",     "window", "stream", "block",    "of",  "and",
                                       "match",   "length", "code",   "header",   "to",  "a",
                                       "decoder", "symbol", "in",     "distance", "byte"};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    b.insert(b.end(), w, w + std::strlen(w));
    b.push_back(rng() % 11 == 0 ? '\n' : ' ');
  }
  b.resize(n);
  return b;
}

Bytes mix(size_t n, uint32_t seed) {
  Bytes b;
  std::mt19937 rng(seed);
  while (b.size() < n) {
    Bytes part;
    switch (rng() % 4) {
      case 0:
        part = text(1000 + rng() % 30000, rng());
        break;
      case 1:
        part = random_bytes(500 + rng() % 5000, rng());
        break;
      case 2:
        part.assign(100 + rng() % 5000, static_cast<uint8_t>(rng()));
        break;
      default:
        if (b.size() > 100) {
          size_t len = 50 + rng() % 3000;
          size_t from = rng() % b.size();
          len = std::min(len, b.size() - from);
          part.assign(b.begin() + from, b.begin() + from + len);
        }
    }
    b.insert(b.end(), part.begin(), part.end());
  }
  b.resize(n);
  return b;
}

// The best match of the second copy is exactly 64,001 bytes back.
Bytes repeat_at_64001() {
  Bytes b = random_bytes(64001, 7);
  Bytes copy(b.begin(), b.begin() + 20000);
  b.insert(b.end(), copy.begin(), copy.end());
  return b;
}

void expect_decoder_round_trip(const Bytes& data, const Bytes& stream) {
  for (DecodeLoop loop : {DecodeLoop::reference, DecodeLoop::fast}) {
    testing::DecodeRecord d = testing::record_decode(stream, 1000000000, loop);
    ASSERT_FALSE(d.ended) << d.end_message;
    ASSERT_EQ(d.data().size(), data.size());
    EXPECT_TRUE(d.data() == data);
  }
}

void expect_round_trip(const Bytes& data, const Encoded& e) {
  expect_decoder_round_trip(data, e.stream);
  test::RefResult r = test::ref_decode(e.stream);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.output.size(), data.size());
  EXPECT_TRUE(r.output == data);
  EXPECT_EQ(e.reported_size, e.stream.size());
  EXPECT_EQ(r.blocks.size(), e.stats.blocks.size());
  for (size_t i = 0; i < r.blocks.size() && i < e.stats.blocks.size(); ++i) {
    EXPECT_EQ(r.blocks[i].default_lengths, e.stats.blocks[i].default_lengths);
    if (!r.blocks[i].default_lengths) {
      EXPECT_EQ(r.blocks[i].group_flags, e.stats.blocks[i].group_flags);
      EXPECT_EQ(r.blocks[i].run_used, e.stats.blocks[i].run_used);
    }
  }
  for (const test::RefMatch& m : r.matches) {
    ASSERT_NE(m.distance, 64001u);
    ASSERT_LE(m.distance, 65535u);
    ASSERT_LE(m.position + m.length, data.size());
  }
}

struct Case {
  const char* name;
  Bytes data;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"empty", {}});
  c.push_back({"one_byte", {'x'}});
  c.push_back({"zero_byte", {0}});
  c.push_back({"text_32255", text(32255, 1)});
  c.push_back({"text_32256", text(32256, 2)});
  c.push_back({"text_32257", text(32257, 3)});
  c.push_back({"long_run", Bytes(150000, 'a')});
  c.push_back({"zeros_from_preset", Bytes(5000, 0)});
  c.push_back({"random", random_bytes(300000, 4)});
  c.push_back({"text", text(250000, 5)});
  c.push_back({"mix_wraps_window", mix(700000, 6)});
  c.push_back({"repeat_at_64001", repeat_at_64001()});
  Bytes runs;
  for (int k = 0; k < 40; ++k) runs.insert(runs.end(), 3000 + 997 * k, static_cast<uint8_t>(k));
  c.push_back({"runs_of_every_length_class", runs});
  return c;
}

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, EveryCaseDecodesExactly) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Encoded e = encode(c.data, GetParam());
    expect_round_trip(c.data, e);
  }
}

TEST_P(RoundTrip, EmptyInputIsTheFinalBitAndPadding) {
  Encoded e = encode({}, GetParam());
  EXPECT_EQ(e.stream, Bytes(6, 0));
}

TEST_P(RoundTrip, LongRunUsesTheLongestLengthClass) {
  Bytes data(150000, 'a');
  Encoded e = encode(data, GetParam());
  test::RefResult r = test::ref_decode(e.stream);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(std::any_of(r.matches.begin(), r.matches.end(),
                          [](const test::RefMatch& m) { return m.length >= 2715; }));
  EXPECT_LT(e.stream.size(), 200u);
}

// A run that starts late in a half may not take the longest length: the copy
// has to stop short of the last byte of the other half.
TEST_P(RoundTrip, LongMatchLateInAHalfStopsAtTheWindowLimit) {
  Bytes data = random_bytes(31000, 10);
  data.insert(data.end(), 100000, 'z');
  Encoded e = encode(data, GetParam());
  test::RefResult r = test::ref_decode(e.stream);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.output == data);
  bool at_limit = false;
  for (const test::RefMatch& m : r.matches) {
    uint32_t in_half = static_cast<uint32_t>(512 + m.position) & 32767;
    EXPECT_LT(in_half + m.length, 65536u);
    at_limit |= in_half + m.length == 65535u;
  }
  EXPECT_TRUE(at_limit);
}

TEST_P(RoundTrip, IncompressibleDataGrowsLittle) {
  Bytes data = random_bytes(200000, 9);
  Encoded e = encode(data, GetParam());
  EXPECT_LT(e.stream.size(), data.size() + data.size() / 50);
}

TEST_P(RoundTrip, ChunkedWritesGiveTheSameBytes) {
  Bytes data = mix(1300000, 11);
  Encoded whole = encode(data, GetParam());
  expect_round_trip(data, whole);
  for (size_t chunk : {1u, 7u, 4096u, 65537u}) {
    if (chunk == 1 && data.size() > 200000) {
      Bytes part(data.begin(), data.begin() + 200000);
      EXPECT_EQ(encode(part, GetParam(), 1, 1).stream, encode(part, GetParam()).stream);
      continue;
    }
    EXPECT_EQ(encode(data, GetParam(), 1, chunk).stream, whole.stream) << chunk;
  }
}

TEST_P(RoundTrip, SameInputSameBytes) {
  Bytes data = mix(400000, 12);
  EXPECT_EQ(encode(data, GetParam()).stream, encode(data, GetParam()).stream);
}

INSTANTIATE_TEST_SUITE_P(Levels, RoundTrip, ::testing::Values(1, 6, 9));

// The levels between 1, 6 and 9 have settings of their own: each decodes
// exactly and gives bytes of its own.
TEST(RoundTripLevels, EveryLevelIsAPointOfItsOwn) {
  Bytes data = mix(300000, 13);
  std::vector<Bytes> streams;
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    Encoded e = encode(data, level);
    expect_round_trip(data, e);
    for (const Bytes& other : streams) EXPECT_NE(e.stream, other);
    streams.push_back(e.stream);
  }
}

// Levels out of range take the nearest one.
TEST(RoundTripLevels, LevelsOutOfRangeTakeTheNearest) {
  Bytes data = text(50000, 13);
  EXPECT_EQ(encode(data, 0).stream, encode(data, 1).stream);
  EXPECT_EQ(encode(data, 10).stream, encode(data, 9).stream);
}

// Stretches are parsed apart; a run that spans several of them still codes
// as few blocks as one stretch would, so the near-optimal levels never lose
// to level 6 there.
TEST(RoundTripLevels, LongRunAcrossStretchesIsNoLargerAtTheOptimalLevels) {
  Bytes data;
  while (data.size() < 3000000) {
    data.push_back('y');
    data.push_back('\n');
  }
  const size_t level6 = encode(data, 6).stream.size();
  for (int level : {8, 9}) {
    SCOPED_TRACE(level);
    Encoded e = encode(data, level, 2);
    expect_round_trip(data, e);
    EXPECT_LE(e.stream.size(), level6);
  }
}

TEST(RoundTripLevels, HigherLevelsCodeSmaller) {
  Bytes data = mix(600000, 14);
  size_t l1 = encode(data, 1).stream.size();
  size_t l6 = encode(data, 6).stream.size();
  size_t l9 = encode(data, 9).stream.size();
  EXPECT_LE(l6, l1);
  EXPECT_LE(l9, l6);
}

TEST(Threads, MaximumLevelGivesTheSameBytesWithAnyThreadCount) {
  Bytes data = mix(2500000, 15);
  Encoded one = encode(data, 9, 1);
  expect_round_trip(data, one);
  EXPECT_EQ(encode(data, 9, 8).stream, one.stream);
  EXPECT_EQ(encode(data, 9, 3, 100000).stream, one.stream);
}

// Two stretches: one thread parses them in two batches, more threads in one.
// (Level 8 takes the same path with lighter settings.)
TEST(Threads, MaximumLevelGivesTheSameBytesWithOneTwoAndFourThreads) {
  Bytes data = mix(700000, 16);
  Encoded one = encode(data, 9, 1);
  expect_round_trip(data, one);
  for (unsigned threads : {2u, 4u}) EXPECT_EQ(encode(data, 9, threads).stream, one.stream);
}

// Mixed inputs of many sizes, written in pieces of many sizes.
TEST(RoundTripLevels, RandomSizesAndChunkings) {
  std::mt19937 rng(40);
  for (int round = 0; round < 12; ++round) {
    size_t n = rng() % 250000;
    if (round < 4) n = rng() % 70;
    Bytes data = mix(n, rng());
    size_t chunk = 1 + rng() % 9000;
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE("size " + std::to_string(n) + " chunk " + std::to_string(chunk) + " level " +
                   std::to_string(level));
      Encoded e = encode(data, level, 2, chunk);
      expect_round_trip(data, e);
    }
  }
}

bool uses_distance(const Bytes& stream, uint32_t distance, uint32_t length = 0) {
  test::RefResult r = test::ref_decode(stream);
  return std::any_of(r.matches.begin(), r.matches.end(), [&](const test::RefMatch& m) {
    return m.distance == distance && (length == 0 || m.length == length);
  });
}

// Distance 64,001 is the end-of-block marker; its neighbours are ordinary,
// and so is the window's farthest byte, 65,535 back, but not one beyond.
TEST(Distances, TheMarkerDistanceIsNeverAMatchButItsNeighboursAre) {
  for (uint32_t period : {64000u, 64001u, 64002u, 65535u, 65536u}) {
    Bytes data = random_bytes(period, 30 + period);
    Bytes copy(data.begin(), data.begin() + 20000);
    data.insert(data.end(), copy.begin(), copy.end());
    const bool usable = period != 64001u && period <= 65535u;
    for (int level : {1, 4, 6, 9}) {
      SCOPED_TRACE(std::to_string(period) + " level " + std::to_string(level));
      Encoded e = encode(data, level);
      expect_round_trip(data, e);
      EXPECT_EQ(uses_distance(e.stream, period), usable);
      if (!usable) {
        EXPECT_GT(e.stream.size(), period + 16000u);
      }
    }
  }
}

// Random bytes with three-byte repeats `gap` apart (the bytes around them
// differ). Near ones are matched where the 3-byte table is (levels 5 to 7);
// from beyond 4,095 back, the distance's 12 extra bits cost more than the
// literals, so no chained level takes them.
TEST(Distances, ThreeByteRepeatsAreMatchedOnlyFromNear) {
  for (uint32_t gap : {200u, 5000u}) {
    Bytes data = random_bytes(200000, gap);
    for (size_t at = 1000; at + gap + 4 < data.size(); at += 9000) {
      for (size_t k = 0; k < 3; ++k) data[at + gap + k] = data[at + k];
      data[at + gap - 1] = static_cast<uint8_t>(data[at - 1] + 1);
      data[at + gap + 3] = static_cast<uint8_t>(data[at + 3] + 1);
    }
    for (int level = 1; level <= 7; ++level) {
      SCOPED_TRACE("gap " + std::to_string(gap) + " level " + std::to_string(level));
      Encoded e = encode(data, level);
      expect_round_trip(data, e);
      EXPECT_EQ(uses_distance(e.stream, gap, 3), gap < 4096 && level >= 5);
    }
  }
}

// A block with no match still needs a match-length code for its marker: one
// symbol of length 1, whose code is the single bit 0.
TEST(HeaderForms, LiteralOnlyBlockHasALoneLengthCode) {
  Bytes data = random_bytes(3000, 31);
  for (int level : {1, 6, 9}) {
    Encoded e = encode(data, level);
    expect_round_trip(data, e);
    test::RefResult r = test::ref_decode(e.stream);
    EXPECT_TRUE(r.matches.empty());
    ASSERT_EQ(e.stats.blocks.size(), 1u);
    EXPECT_FALSE(e.stats.blocks[0].default_lengths);
  }
}

// Which header each block takes follows from the symbols it uses.
TEST(HeaderForms, EveryFormAppears) {
  struct Form {
    const char* name;
    Bytes data;
    bool default_lengths;
    int group_flags;
  };
  Bytes plain = text(40000, 20);  // letters, blanks, line feeds
  Bytes low = plain;              // plus a control byte
  low[100] = 1;
  Bytes high = plain;  // plus a byte above 127
  high[100] = 200;
  Bytes both = random_bytes(40000, 21);
  std::vector<Form> forms = {
      {"tiny_default", {'a', 'b', 'c'}, true, 0},
      {"ascii_F0", plain, false, 0},
      {"control_F1", low, false, 1},
      {"high_F2", high, false, 2},
      {"random_F3", both, false, 3},
  };
  for (int level : {1, 6, 9}) {
    for (const Form& f : forms) {
      SCOPED_TRACE(std::string(f.name) + " level " + std::to_string(level));
      Encoded e = encode(f.data, level);
      expect_round_trip(f.data, e);
      ASSERT_FALSE(e.stats.blocks.empty());
      const BlockRecord& b = e.stats.blocks[0];
      EXPECT_EQ(b.default_lengths, f.default_lengths);
      if (!f.default_lengths) {
        EXPECT_EQ(b.group_flags, f.group_flags);
        EXPECT_TRUE(b.run_used);
      }
    }
  }
}

}  // namespace
}  // namespace kx7
