// The fast loop against the step-by-step reference: on random and crafted
// streams of every block form, through sources that deliver in pieces, with
// output limits and cut-off data, both must hand over the same runs and
// read the source at the same points between the hand-overs. The parallel
// decoder, over the same streams with every thread count from 1 to 8 and
// parts down to one block, must hand over the same runs and end the same
// way.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <random>
#include <vector>

#include "common/fatal.h"
#include "container/parallel_stream.h"
#include "encoder/encoder.h"
#include "tests/support/recording_decode.h"
#include "tests/support/stream_writer.h"

namespace kx7 {
namespace {

using testing::DecodeRecord;
using testing::EventLog;
using testing::Lengths;
using testing::TrackedWriter;

// Random prefix-code lengths over `symbols` (the others 0), often
// complete: lengths are drawn within the space left and then shortened
// while the space allows.
void random_code(std::mt19937& random, const std::vector<int>& symbols, int max_length,
                 Lengths& lengths) {
  uint32_t space = 1u << 13;
  std::vector<int> order = symbols;
  std::shuffle(order.begin(), order.end(), random);
  for (int s : order) {
    int length = max_length - static_cast<int>(random() % 4);
    while (length <= 13 && (8192u >> length) > space) ++length;
    if (length > 13) break;
    lengths[s] = static_cast<uint8_t>(length);
    space -= 8192u >> length;
  }
  if (random() % 3 == 0) return;  // leave it incomplete
  for (bool changed = true; changed;) {
    changed = false;
    for (int s : order) {
      if (lengths[s] > 1 && (8192u >> lengths[s]) <= space) {
        space -= 8192u >> lengths[s];
        --lengths[s];
        changed = true;
      }
    }
  }
}

struct Alphabet {
  std::vector<uint16_t> literals, distances, match_lengths;
};

Alphabet alphabet_of(const Lengths& l) {
  Alphabet a;
  for (uint16_t s = 0; s < 316; ++s) {
    if (l[s] == 0) continue;
    (s < 256 ? a.literals : a.distances).push_back(s);
  }
  for (uint16_t k = 0; k < 28; ++k) {
    if (l[316 + k] != 0) a.match_lengths.push_back(k);
  }
  return a;
}

uint32_t random_distance(std::mt19937& random, uint16_t symbol) {
  unsigned group = (symbol - 256u) / 15, leading = (symbol - 256u) % 15 + 1;
  uint32_t d = (leading << (4 * group)) + static_cast<uint32_t>(random() % (1u << (4 * group)));
  return d == 64001 ? 64000 : d;
}

uint32_t random_length(std::mt19937& random, uint16_t symbol) {
  static constexpr uint32_t kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 15, 17,  19,  21,
                                       23, 25, 27, 35, 43, 51, 59, 67, 75, 83, 91, 155, 667, 2715};
  static constexpr int kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1,  1,
                                   1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 6, 9, 11, 15};
  return kBase[symbol] + static_cast<uint32_t>(random() % (1u << kExtra[symbol]));
}

// A stream of `blocks` blocks of every form, mostly short matches, now and
// then a long one (some break the window's half rule), literals throughout.
TrackedWriter random_stream(uint32_t seed, int blocks, int symbols_per_block) {
  std::mt19937 random(seed);
  TrackedWriter w;
  for (int block = 0; block < blocks; ++block) {
    int form = static_cast<int>(random() % 6);
    if (form == 0) {
      w.default_block();
    } else {
      int group_flags = static_cast<int>(random() % 4);
      std::vector<int> sent = testing::sent_symbols(group_flags);
      std::vector<int> main, match_lengths;
      for (int s : sent) (s < 316 ? main : match_lengths).push_back(s);
      Lengths lengths{};
      random_code(random, main, 9 + static_cast<int>(random() % 5), lengths);
      random_code(random, match_lengths, 3 + static_cast<int>(random() % 6), lengths);
      // The marker's symbol, a literal and a length must be in the code;
      // forcing them in may over-subscribe a complete code, so lengthen
      // codes until it fits again.
      for (int s : {315, 32, 316}) {
        if (lengths[s] == 0) lengths[s] = 13;
      }
      auto fit = [&lengths](int from, int to) {
        auto used = [&] {
          uint32_t sum = 0;
          for (int i = from; i < to; ++i) sum += lengths[i] ? 8192u >> lengths[i] : 0;
          return sum;
        };
        while (used() > 8192) {
          for (int i = from; i < to; ++i) {
            if (lengths[i] != 0 && lengths[i] < 13) {
              ++lengths[i];
              break;
            }
          }
        }
      };
      fit(0, 316);
      fit(316, 344);
      w.delta_block(lengths, group_flags, random() % 4 != 0);
    }
    Alphabet a = alphabet_of(w.block_lengths());
    int symbols = static_cast<int>(random() % static_cast<uint32_t>(symbols_per_block));
    for (int i = 0; i < symbols; ++i) {
      uint32_t pick = random() % 100;
      if (pick < 55 || a.distances.size() <= 1 || a.match_lengths.empty()) {
        w.literal(static_cast<uint8_t>(a.literals[random() % a.literals.size()]));
        continue;
      }
      uint16_t ds = a.distances[random() % a.distances.size()];
      uint16_t ls = a.match_lengths[random() % a.match_lengths.size()];
      if (pick < 99 && ls >= 26) ls = a.match_lengths[0];
      if (ls >= 26 && a.match_lengths[0] >= 26) {
        w.literal(static_cast<uint8_t>(a.literals[0]));
        continue;
      }
      w.match(random_distance(random, ds), random_length(random, ls));
    }
    w.end_block(a.match_lengths[random() % a.match_lengths.size()]);
  }
  w.end_stream();
  return w;
}

void expect_same(const DecodeRecord& reference, const DecodeRecord& fast, const char* what) {
  EXPECT_EQ(reference.ended, fast.ended) << what;
  EXPECT_EQ(reference.end_code, fast.end_code) << what;
  EXPECT_EQ(reference.events, fast.events) << what;
  EXPECT_TRUE(reference.runs == fast.runs) << what;
}

// ---- The parallel decoder as the third party ----

// Each user's source serves the stream from the offset asked for.
class MemoryAccess final : public StreamAccess {
 public:
  // One source per user from the start: the threads ask at once.
  explicit MemoryAccess(const std::vector<uint8_t>& stream)
      : stream_(stream), sources_(kMaxDecodeThreads + 1) {}
  ByteSource& source_at(unsigned user, uint64_t offset) override {
    const auto from = static_cast<long>(std::min<uint64_t>(offset, stream_.size()));
    sources_[user] = std::make_unique<testing::MemorySource>(
        std::vector<uint8_t>(stream_.begin() + from, stream_.end()));
    return *sources_[user];
  }

 private:
  const std::vector<uint8_t>& stream_;
  std::vector<std::unique_ptr<testing::MemorySource>> sources_;
};

struct StartList final : BlockStartSink {
  void add_block_start(const BlockStart& start) override { starts.push_back(start); }
  std::vector<BlockStart> starts;
};

// The starts as the archive's section holds them.
std::vector<uint8_t> section_of(const std::vector<BlockStart>& starts) {
  std::vector<uint8_t> section(kIndexCountSize + starts.size() * kIndexEntrySize);
  const auto count = static_cast<uint32_t>(starts.size());
  for (int i = 0; i < 4; ++i) section[i] = static_cast<uint8_t>(count >> (8 * i));
  for (size_t i = 0; i < starts.size(); ++i) {
    put_index_entry(starts[i], section.data() + kIndexCountSize + i * kIndexEntrySize);
  }
  return section;
}

// The starts `spacing` decoded bytes apart (0: every block).
std::vector<BlockStart> index_of(const std::vector<uint8_t>& stream, uint32_t spacing) {
  testing::MemorySource source(stream);
  StartList list;
  find_block_starts(source, spacing, list);
  return list.starts;
}

std::jmp_buf g_parallel_jump;
int g_parallel_code;

void parallel_jump_back(EndKind, int code, const char*) {
  g_parallel_code = code;
  std::longjmp(g_parallel_jump, 1);
}

// `ahead` counts the parts handed over as the threads decoded them.
// Each thread's part buffer: 1 MiB, room for these streams' parts, or
// less to have parts that do not fit.
DecodeRecord record_parallel(const std::vector<uint8_t>& stream,
                             const std::vector<BlockStart>& starts, unsigned threads,
                             uint32_t limit = 1000000000, uint32_t* ahead = nullptr,
                             uint32_t part_buffer = 1u << 20) {
  DecodeRecord record;
  MemoryAccess access(stream);
  testing::RecordingConsumer consumer;
  ParallelRun run;
  const std::vector<uint8_t> section = section_of(starts);
  BlockIndex index;
  EXPECT_TRUE(parse_block_index(section.data(), static_cast<uint32_t>(section.size()), index));
  start_parallel(run, access, index, threads, consumer, limit, part_buffer);
  EndHandler previous = set_end_handler(parallel_jump_back);
  if (setjmp(g_parallel_jump) == 0) {
    run_parallel(run);
  } else {
    record.ended = true;
    record.end_code = g_parallel_code;
  }
  set_end_handler(previous);
  if (ahead != nullptr) *ahead = run.decoded_ahead;
  finish_parallel(run);
  record.runs = consumer.runs;
  return record;
}

// The runs and the ending; the reads differ, as each part reads its own.
void expect_same_output(const DecodeRecord& reference, const DecodeRecord& parallel,
                        const std::string& what) {
  EXPECT_EQ(reference.ended, parallel.ended) << what;
  EXPECT_EQ(reference.end_code, parallel.end_code) << what;
  EXPECT_TRUE(reference.runs == parallel.runs) << what;
}

// Every thread count 1..8 over the index `spacing` apart.
void expect_parallel_same(const std::vector<uint8_t>& stream, const DecodeRecord& reference,
                          const std::vector<BlockStart>& starts, const std::string& what,
                          uint32_t limit = 1000000000) {
  for (unsigned threads = 1; threads <= 8; ++threads) {
    expect_same_output(reference, record_parallel(stream, starts, threads, limit),
                       what + ", threads " + std::to_string(threads));
  }
}

TEST(FastDecodeLoop, MatchesTheReferenceOnRandomStreams) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    TrackedWriter w = random_stream(seed, 1 + static_cast<int>(seed % 7), 9000);
    std::vector<uint8_t> stream = w.finish();
    DecodeRecord reference = testing::record_decode(stream, 1000000000, DecodeLoop::reference);
    DecodeRecord fast = testing::record_decode(stream, 1000000000, DecodeLoop::fast);
    ASSERT_FALSE(reference.ended) << "seed " << seed;
    ASSERT_EQ(reference.data(), w.expected) << "seed " << seed;
    expect_same(reference, fast, "whole stream");
  }
}

TEST(FastDecodeLoop, MatchesTheReferenceUnderLimitsCutsAndPieces) {
  std::mt19937 random(99);
  for (uint32_t seed = 100; seed < 112; ++seed) {
    TrackedWriter w = random_stream(seed, 5, 20000);
    std::vector<uint8_t> stream = w.finish();
    const uint32_t total = static_cast<uint32_t>(w.expected.size());
    for (uint32_t limit : {0u, 1u, 32255u, 32256u, 32257u, total / 2, total - 1, total}) {
      expect_same(testing::record_decode(stream, limit, DecodeLoop::reference),
                  testing::record_decode(stream, limit, DecodeLoop::fast), "limit");
    }
    for (int i = 0; i < 6; ++i) {
      std::vector<uint8_t> cut(stream.begin(),
                               stream.begin() + static_cast<long>(random() % stream.size()));
      expect_same(testing::record_decode(cut, 1000000000, DecodeLoop::reference),
                  testing::record_decode(cut, 1000000000, DecodeLoop::fast), "cut");
    }
    size_t piece = 1 + random() % 3000;
    std::vector<std::vector<uint8_t>> pieces;
    for (size_t at = 0; at < stream.size(); at += piece) {
      pieces.emplace_back(stream.begin() + static_cast<long>(at),
                          stream.begin() + static_cast<long>(std::min(stream.size(), at + piece)));
    }
    EventLog reference_log, fast_log;
    testing::PiecewiseSource reference_source(pieces, &reference_log);
    testing::PiecewiseSource fast_source(pieces, &fast_log);
    expect_same(
        testing::record_decode(reference_source, reference_log, 1000000000, DecodeLoop::reference),
        testing::record_decode(fast_source, fast_log, 1000000000, DecodeLoop::fast), "pieces");
  }
}

TEST(FastDecodeLoop, MatchesTheReferenceAroundRefillsAndHalfEnds) {
  // Literal runs whose lengths move every symbol edge across the word
  // buffer's refill point and the halves' last bytes.
  for (int shift = 0; shift < 24; ++shift) {
    TrackedWriter w;
    w.default_block();
    for (int i = 0; i < 32256 - 40 + shift; ++i) w.literal(static_cast<uint8_t>('a' + i % 26));
    for (int i = 0; i < 30; ++i)
      w.match(1 + static_cast<uint32_t>(i), 3 + static_cast<uint32_t>(shift));
    w.end_block(static_cast<uint16_t>(shift));
    w.default_block();
    for (int i = 0; i < 900 + shift * 37; ++i) w.literal(static_cast<uint8_t>(i));
    w.match(65000, 32768 - static_cast<uint32_t>(shift));
    w.end_block();
    w.end_stream();
    std::vector<uint8_t> stream = w.finish();
    DecodeRecord reference = testing::record_decode(stream, 1000000000, DecodeLoop::reference);
    ASSERT_EQ(reference.data(), w.expected);
    expect_same(reference, testing::record_decode(stream, 1000000000, DecodeLoop::fast), "crafted");
  }
}

// A main code with literals of 2..5 bits (two per look-up in the fast
// tables), distance classes of 7 bits and the other literals at 11..13
// bits (behind the first level).
Lengths skewed_lengths() {
  Lengths lengths{};
  const uint8_t kShort[] = {2, 3, 4, 5};
  for (int i = 0; i < 4; ++i) lengths['a' + i] = kShort[i];
  for (int s = 256; s < 316; ++s) lengths[s] = 7;
  int other = 0;
  for (int s = 0; s < 256; ++s) {
    if (s >= 'a' && s < 'a' + 4) continue;
    lengths[s] = other < 10 ? 11 : other < 240 ? 12 : 13;
    ++other;
  }
  // Match lengths of 3..13 bits, the code left incomplete.
  const uint8_t kLengthCode[28] = {3, 3, 3, 3, 6, 6, 6, 6, 6, 6, 6, 6, 6,  6,
                                   6, 6, 6, 6, 6, 6, 5, 5, 5, 6, 7, 9, 12, 13};
  for (int k = 0; k < 28; ++k) lengths[316 + k] = kLengthCode[k];
  return lengths;
}

TEST(FastDecodeLoop, MatchesTheReferenceOnPairsLongCodesAndEveryCopyForm) {
  std::mt19937 random(7);
  TrackedWriter w;
  w.delta_block(skewed_lengths(), 3);
  auto some_literals = [&](int n) {
    for (int i = 0; i < n; ++i) {
      // Mostly short codes, now and then a long one.
      uint32_t pick = random() % 16;
      w.literal(static_cast<uint8_t>(pick < 14 ? 'a' + pick % 4 : random() % 256));
    }
  };
  some_literals(300);
  // Every short distance with every length up to 70: the copies of one
  // repeated byte, of short periods, and the chunked ones.
  for (uint32_t distance = 1; distance <= 40; ++distance) {
    for (uint32_t length = 3; length <= 70; ++length) {
      w.match(distance, length);
      some_literals(1 + static_cast<int>(random() % 3));
    }
  }
  // Sources across the window's end: just behind it, straddling it, and
  // far back enough to overlap the bytes the copy is about to write.
  for (int round = 0; round < 400; ++round) {
    uint32_t pos = static_cast<uint32_t>((512 + w.expected.size()) % 65536);
    uint32_t length = 3 + static_cast<uint32_t>(random() % 300);
    uint32_t distance;
    switch (round % 4) {
      case 0:
        distance = pos + 1 + static_cast<uint32_t>(random() % 64);
        break;
      case 1:
        distance = pos + 1 + static_cast<uint32_t>(random() % length);
        break;
      case 2:
        distance = 65535 - static_cast<uint32_t>(random() % length);
        break;
      default:
        distance = 1 + static_cast<uint32_t>(random() % 65535);
        break;
    }
    if (distance > 65535 || distance == 64001) distance = 64000;
    w.match(distance, length);
    some_literals(static_cast<int>(random() % 40));
  }
  // Short copies across the window's end, with sources just far enough
  // from the destination for one 16-byte move and just too near.
  for (int round = 0; round < 400; ++round) {
    uint32_t pos = static_cast<uint32_t>((512 + w.expected.size()) % 65536);
    uint32_t length = 3 + static_cast<uint32_t>(random() % 14);
    uint32_t distance = round % 2 == 0 ? pos + 1 + static_cast<uint32_t>(random() % 40)
                                       : 65535 - static_cast<uint32_t>(random() % 40);
    if (distance > 65535 || distance == 64001) distance = 64000;
    w.match(distance, length);
    some_literals(static_cast<int>(random() % 3));
  }
  // The long length codes.
  for (uint32_t length : {700u, 2800u, 20000u}) {
    w.match(1 + static_cast<uint32_t>(random() % 5000), length);
    some_literals(10);
  }
  w.end_block(5);
  w.end_stream();
  std::vector<uint8_t> stream = w.finish();
  DecodeRecord reference = testing::record_decode(stream, 1000000000, DecodeLoop::reference);
  ASSERT_FALSE(reference.ended);
  ASSERT_EQ(reference.data(), w.expected);
  expect_same(reference, testing::record_decode(stream, 1000000000, DecodeLoop::fast), "skewed");
}

// Most literals in 8 bits (as for data that does not compress), the rest
// in 10; distance classes of 10 and 11 bits; a complete main code.
Lengths byte_code_lengths() {
  Lengths lengths{};
  for (int s = 0; s < 256; ++s) lengths[s] = s < 240 ? 8 : 10;
  for (int s = 256; s < 300; ++s) lengths[s] = 10;
  for (int s : {300, 301, 302, 303, 304, 305, 306, 315}) lengths[s] = 11;
  for (int k = 0; k < 28; ++k) lengths[316 + k] = 5;
  return lengths;
}

TEST(FastDecodeLoop, MatchesTheReferenceOnRunsOfEightBitLiterals) {
  // Runs of 8-bit literal codes of every length up to 40, broken by
  // 10-bit literals and matches, across many refills and half ends; then
  // a default block, whose tables replace them.
  std::mt19937 random(11);
  TrackedWriter w;
  w.delta_block(byte_code_lengths(), 3);
  while (w.expected.size() < 200000) {
    int run = static_cast<int>(random() % 41);
    for (int i = 0; i < run; ++i) w.literal(static_cast<uint8_t>(random() % 240));
    if (random() % 2 == 0) {
      w.literal(static_cast<uint8_t>(240 + random() % 16));
    } else if (w.expected.size() > 40000) {
      w.match(1 + static_cast<uint32_t>(random() % 28671),
              3 + static_cast<uint32_t>(random() % 60));
    }
  }
  w.end_block(3);
  w.default_block();
  for (int i = 0; i < 5000; ++i) w.literal(static_cast<uint8_t>(random()));
  w.end_block();
  w.end_stream();
  std::vector<uint8_t> stream = w.finish();
  DecodeRecord reference = testing::record_decode(stream, 1000000000, DecodeLoop::reference);
  ASSERT_FALSE(reference.ended);
  ASSERT_EQ(reference.data(), w.expected);
  expect_same(reference, testing::record_decode(stream, 1000000000, DecodeLoop::fast), "bytes");
  for (uint32_t limit : {32255u, 32256u, 32257u, 100000u}) {
    expect_same(testing::record_decode(stream, limit, DecodeLoop::reference),
                testing::record_decode(stream, limit, DecodeLoop::fast), "bytes, limit");
  }
  // Cut off, and with flipped bits: both loops must end the same way.
  for (int round = 0; round < 12; ++round) {
    std::vector<uint8_t> damaged(stream.begin(),
                                 stream.begin() + static_cast<long>(random() % stream.size()));
    if (round % 2 == 1) {
      damaged = stream;
      size_t bit = random() % (damaged.size() * 8);
      damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (1u << (bit % 8)));
    }
    expect_same(testing::record_decode(damaged, 1000000000, DecodeLoop::reference),
                testing::record_decode(damaged, 1000000000, DecodeLoop::fast), "bytes, damaged");
  }
}

class VectorSink final : public CompressedSink {
 public:
  void put_bytes(const uint8_t* data, size_t n) override {
    bytes.insert(bytes.end(), data, data + n);
  }
  std::vector<uint8_t> bytes;
};

// Text-like lines, binary-like records with runs of zeros and short
// periods, and noise, in stretches.
std::vector<uint8_t> mixed_data(uint32_t seed, size_t n) {
  std::mt19937 random(seed);
  const char* const kWords[] = {"the ",    "window ", "decoder ", "match ",  "literal ",
                                "return ", "int ",    "const ",   "struct ", "\n"};
  std::vector<uint8_t> data;
  while (data.size() < n) {
    uint32_t kind = random() % 4;
    size_t stretch = 1000 + random() % 20000;
    for (size_t i = 0; i < stretch; ++i) {
      if (kind == 0) {
        for (const char* c = kWords[random() % 10]; *c != 0; ++c)
          data.push_back(static_cast<uint8_t>(*c));
      } else if (kind == 1) {
        data.push_back(i % 64 < 40 ? 0 : static_cast<uint8_t>(random() % 8));
      } else if (kind == 2) {
        data.push_back(static_cast<uint8_t>("\x01\x02\x03\x10\x20"[i % (2 + (stretch % 4))]));
      } else {
        data.push_back(static_cast<uint8_t>(random()));
      }
    }
  }
  data.resize(n);
  return data;
}

TEST(FastDecodeLoop, MatchesTheReferenceOnEncoderStreams) {
  for (int level : {1, 6, 9}) {
    std::vector<uint8_t> data = mixed_data(static_cast<uint32_t>(level), 700000);
    VectorSink sink;
    EncoderOptions options;
    options.level = level;
    options.threads = 1;
    Encoder encoder(options, sink);
    encoder.write(data.data(), data.size());
    encoder.finish();
    const std::vector<uint8_t>& stream = sink.bytes;
    DecodeRecord reference = testing::record_decode(stream, 1000000000, DecodeLoop::reference);
    ASSERT_FALSE(reference.ended) << "level " << level;
    ASSERT_TRUE(reference.data() == data) << "level " << level;
    expect_same(reference, testing::record_decode(stream, 1000000000, DecodeLoop::fast), "encoder");
    for (uint32_t spacing : {0u, 65535u, 200000u}) {
      const std::vector<BlockStart> starts = index_of(stream, spacing);
      ASSERT_GT(starts.size(), 1u);
      expect_parallel_same(
          stream, reference, starts,
          "encoder, level " + std::to_string(level) + ", spacing " + std::to_string(spacing));
      // The parts of an encoder's stream are decoded ahead, not all left
      // to the program's thread.
      uint32_t ahead = 0;
      record_parallel(stream, starts, 3, 1000000000, &ahead);
      EXPECT_GT(ahead, starts.size() / 2) << "level " << level << ", spacing " << spacing;
    }
    for (size_t piece : {1u, 7u, 1024u, 1537u}) {
      std::vector<std::vector<uint8_t>> pieces;
      for (size_t at = 0; at < stream.size(); at += piece) {
        pieces.emplace_back(
            stream.begin() + static_cast<long>(at),
            stream.begin() + static_cast<long>(std::min(stream.size(), at + piece)));
      }
      EventLog reference_log, fast_log;
      testing::PiecewiseSource reference_source(pieces, &reference_log);
      testing::PiecewiseSource fast_source(pieces, &fast_log);
      expect_same(testing::record_decode(reference_source, reference_log, 1000000000,
                                         DecodeLoop::reference),
                  testing::record_decode(fast_source, fast_log, 1000000000, DecodeLoop::fast),
                  "encoder pieces");
    }
  }
}

TEST(FastDecodeLoop, MatchesTheReferenceOnDamagedStreams) {
  // Flipped bits turn a stream into anything: other codes, over-long
  // matches, uncovered entries, runs past the end. Both loops must end the
  // same way after handing over the same runs.
  std::mt19937 random(5);
  for (uint32_t seed = 200; seed < 260; ++seed) {
    TrackedWriter w = random_stream(seed, 3, 6000);
    std::vector<uint8_t> stream = w.finish();
    for (int flips = 1 + static_cast<int>(seed % 3); flips > 0; --flips) {
      size_t bit = random() % (stream.size() * 8);
      stream[bit / 8] = static_cast<uint8_t>(stream[bit / 8] ^ (1u << (bit % 8)));
    }
    DecodeRecord reference = testing::record_decode(stream, 1000000000, DecodeLoop::reference);
    DecodeRecord fast = testing::record_decode(stream, 1000000000, DecodeLoop::fast);
    expect_same(reference, fast, "flipped");
    if (reference.ended) {
      EXPECT_EQ(reference.end_code, 13);
    }
  }
}

TEST(ParallelDecode, MatchesTheReferenceOnRandomStreamsWithEveryPartSize) {
  // Random streams reach back across part starts with every distance,
  // into the zeros in front of the stream and over overlapping copies.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    TrackedWriter w = random_stream(seed, 2 + static_cast<int>(seed % 6), 9000);
    std::vector<uint8_t> stream = w.finish();
    DecodeRecord reference = testing::record_decode(stream, 1000000000, DecodeLoop::reference);
    ASSERT_EQ(reference.data(), w.expected) << "seed " << seed;
    for (uint32_t spacing : {0u, 20000u, 70000u}) {
      expect_parallel_same(stream, reference, index_of(stream, spacing),
                           "seed " + std::to_string(seed) + ", spacing " + std::to_string(spacing));
    }
  }
}

TEST(ParallelDecode, MatchesTheReferenceWhereCellsTurnIntoBytesInsideABlock) {
  // The second block is a part of its own that begins with copies from
  // before it (markers), then more than a window of literals and copies
  // within the part, after which the bytes go on from the middle of that
  // block; the third copies from both. Buffers from ample down to too small
  // for the cells cut the cell loop at every kind of symbol.
  std::mt19937 random(23);
  TrackedWriter w;
  auto literals = [&](int n) {
    for (int i = 0; i < n; ++i) w.literal(static_cast<uint8_t>('a' + random() % 20));
  };
  w.default_block();
  literals(70000);
  w.end_block();
  w.default_block();
  for (uint32_t distance : {1u, 2u, 5u, 300u, 40000u, 65000u}) {
    w.match(distance, 3 + random() % 300);
    literals(3);
  }
  for (int i = 0; i < 9000; ++i) {
    literals(1 + static_cast<int>(random() % 12));
    w.match(1 + random() % 3000, 3 + random() % 40);
  }
  w.match(60000, 258);
  literals(2000);
  w.end_block();
  w.default_block();
  for (int i = 0; i < 300; ++i) {
    w.match(1 + random() % 65000, 3 + random() % 100);
    literals(5);
  }
  w.end_block();
  w.end_stream();
  const std::vector<uint8_t> stream = w.finish();
  const DecodeRecord reference = testing::record_decode(stream);
  ASSERT_EQ(reference.data(), w.expected);
  const std::vector<BlockStart> starts = index_of(stream, 0);
  ASSERT_GE(starts.size(), 2u);
  uint32_t ahead = 0;
  record_parallel(stream, starts, 2, 1000000000, &ahead);
  EXPECT_EQ(ahead, starts.size() + 1);
  expect_parallel_same(stream, reference, starts, "cells into bytes");
  // The second part's cells end at 103,822 (207,644 bytes): buffers about
  // that size stop the cell loop at its last literals and copies.
  for (uint32_t buffer : {1u << 20, 207650u, 207646u, 207644u, 207642u, 131072u, 4000u, 16u, 2u}) {
    for (unsigned threads : {1u, 2u, 4u}) {
      expect_same_output(
          reference, record_parallel(stream, starts, threads, 1000000000, nullptr, buffer),
          "buffer " + std::to_string(buffer) + ", threads " + std::to_string(threads));
    }
  }
}

// The window before a part, given at the part's k-th block (or never, as
// when the part before it is slower): the cells so far are resolved then
// and the rest is decoded as bytes. Whichever block it comes at, the part
// resolved is the stream's bytes.
struct WindowAtBlock {
  const uint8_t* tail;
  int calls_before;  // -1: never given
  int calls = 0;
  static const uint8_t* given(void* context) {
    auto& at = *static_cast<WindowAtBlock*>(context);
    return at.calls++ == at.calls_before ? at.tail : nullptr;
  }
};

TEST(ParallelDecode, APartIsTheSameWhicheverBlockItsWindowComesAt) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    TrackedWriter w = random_stream(seed, 8, 3000);
    const std::vector<uint8_t> stream = w.finish();
    const std::vector<BlockStart> starts = index_of(stream, 30000);
    ASSERT_GE(starts.size(), 2u);
    MemoryAccess access(stream);
    for (size_t p = 1; p <= starts.size(); ++p) {
      const BlockStart& start = starts[p - 1];
      const uint32_t end =
          p < starts.size() ? starts[p].output_position : static_cast<uint32_t>(w.expected.size());
      std::vector<uint8_t> tail(kWindowSize, 0);  // byte q at (512 + q) mod 65,536
      for (uint32_t q = start.output_position > kWindowSize ? start.output_position - kWindowSize
                                                            : 0;
           q < start.output_position; ++q) {
        tail[(kPresetSize + q) & 0xFFFF] = w.expected[q];
      }
      const std::vector<uint8_t> expected(w.expected.begin() + start.output_position,
                                          w.expected.begin() + end);
      for (int k : {-1, 0, 1, 2, 4}) {
        const std::string what = "seed " + std::to_string(seed) + ", part " + std::to_string(p) +
                                 ", window at " + std::to_string(k);
        PartWork work;
        init_part_work(work, 1u << 20);
        WindowAtBlock at{tail.data(), k};
        work.window_before = WindowAtBlock::given;
        work.window_context = &at;
        work.start = start;
        work.last = p == starts.size();
        if (!work.last) work.next = starts[p];
        decode_part(work, access.source_at(0, start.bit_position / 16 * 2));
        ASSERT_EQ(work.outcome, PartOutcome::decoded) << what;
        if (k == 0) {
          EXPECT_EQ(work.cell_count, 0u) << what;
        }
        resolve_part(work, tail.data());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), work.buffer) &&
                    work.byte_count == expected.size())
            << what;
        release_part_work(work);
      }
    }
  }
}

TEST(ParallelDecode, MatchesTheReferenceUnderLimitsDamageAndWrongIndexes) {
  std::mt19937 random(17);
  for (uint32_t seed = 300; seed < 302; ++seed) {
    TrackedWriter w = random_stream(seed, 6, 15000);
    std::vector<uint8_t> stream = w.finish();
    const std::vector<BlockStart> starts = index_of(stream, 0);
    const uint32_t total = static_cast<uint32_t>(w.expected.size());
    for (uint32_t limit : {0u, 1u, 32255u, 32256u, 32257u, total / 2, total - 1, total}) {
      expect_parallel_same(stream, testing::record_decode(stream, limit, DecodeLoop::reference),
                           starts, "limit " + std::to_string(limit), limit);
    }
    // Damage after the index was made: the parts that meet it are decoded
    // again in order, and the ending comes where the reference's does.
    for (int round = 0; round < 4; ++round) {
      std::vector<uint8_t> damaged = stream;
      if (round % 2 == 0) {
        damaged.resize(random() % stream.size());
      } else {
        size_t bit = random() % (damaged.size() * 8);
        damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (1u << (bit % 8)));
      }
      expect_parallel_same(damaged, testing::record_decode(damaged), starts,
                           "damaged, round " + std::to_string(round));
    }
    // An index whose starts lie elsewhere is found out at the part's end.
    std::vector<BlockStart> wrong = starts;
    for (size_t i = 0; i < wrong.size(); i += 2) {
      if (i % 4 == 0) wrong[i].bit_position += 1 + random() % 7;
      if (i % 4 == 2) {
        uint8_t& length = wrong[i].previous_lengths.length[random() % kCodeLengthCount];
        length = static_cast<uint8_t>((length + 1) % (kMaxCodeLength + 1));
      }
    }
    expect_parallel_same(stream, testing::record_decode(stream), wrong, "wrong index");
    // Parts too long for a thread's buffer are left to the program's thread.
    const std::vector<BlockStart> long_parts = index_of(stream, 40000);
    for (unsigned threads : {1u, 3u}) {
      expect_same_output(testing::record_decode(stream),
                         record_parallel(stream, long_parts, threads, 1000000000, nullptr, 40000),
                         "small buffers, threads " + std::to_string(threads));
    }
  }
}

}  // namespace
}  // namespace kx7
