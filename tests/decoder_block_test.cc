// The decode loop and the driver: symbols, matches, the end-of-block
// marker and blocks in sequence, checked against the tracked model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/recording_decode.h"
#include "tests/support/stream_writer.h"

namespace kx7 {
namespace {

using testing::DecodeRecord;
using testing::TrackedWriter;

// Builds compressed streams symbol by symbol through a TrackedWriter, which keeps the bytes they
// stand for, and compares these with what decoding hands over. Most tests go through decode(),
// which ends the stream itself and runs both loops over it, so a test calls it once per writer,
// after its last block. expect_decodes() adds checks of the run sizes and of the bit at which each
// window half is flushed. Tests that need the raw stream, to split it or leave off its trailing
// words, end it themselves and call record_decode directly.
std::vector<uint8_t> bytes_of(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

// Ends the stream and decodes it with both loops; they must agree.
DecodeRecord decode(TrackedWriter& w, uint32_t limit = 1000000000) {
  w.end_stream();
  std::vector<uint8_t> stream = w.finish();
  DecodeRecord reference = testing::record_decode(stream, limit, DecodeLoop::reference);
  DecodeRecord fast = testing::record_decode(stream, limit, DecodeLoop::fast);
  EXPECT_EQ(reference.runs, fast.runs);
  EXPECT_EQ(reference.events, fast.events);
  EXPECT_FALSE(reference.ended) << reference.end_message;
  return reference;
}

// For streams long enough that run boundaries matter. It ends the writer's stream through
// decode(), so nothing can be added to the writer afterwards.
void expect_decodes(TrackedWriter& w) {
  DecodeRecord r = decode(w);
  EXPECT_EQ(r.data(), w.expected);
  EXPECT_EQ(r.sizes(), testing::expected_run_sizes(w.expected.size()));
  // Each half goes out right behind the symbol that completes it.
  std::vector<uint64_t> flush_bits;
  for (const testing::StreamEvent& e : r.events) {
    if (e.kind == testing::StreamEvent::chunk) flush_bits.push_back(e.bit);
  }
  // Output left over after the last full half is handed over too, but no symbol completes a half
  // there. 70,000 bytes fill halves of 32,256 and 32,768 and leave 4,976, whose chunk is cut off
  // here. With too few chunks the list keeps its length and the comparison fails.
  flush_bits.resize(std::min(flush_bits.size(), w.half_done_bits.size()));
  EXPECT_EQ(flush_bits, w.half_done_bits);
}

TEST(DecodeBlock, LiteralThenDistanceOneRepeatsIt) {
  TrackedWriter w;
  w.default_block();
  w.literal('x');
  w.match(1, 10);
  w.end_block();
  DecodeRecord r = decode(w);
  EXPECT_EQ(r.data(), std::vector<uint8_t>(11, 'x'));
}

TEST(DecodeBlock, OverlappingCopyRepeatsTheLastDistanceBytes) {
  TrackedWriter w;
  w.default_block();
  w.literals(bytes_of("abc"));
  w.match(3, 8);
  w.end_block();
  EXPECT_EQ(decode(w).data(), bytes_of("abcabcabcab"));
}

// Output starts at window position 512. After 'q' the first copy goes to 513 and reads from 213,
// the second goes to 523 and reads from 11, so both read only zeros: 1 + 10 + 3 = 14 bytes before
// 'z'.
TEST(DecodeBlock, FirstMatchCopiesThePresetZeros) {
  TrackedWriter w;
  w.default_block();
  w.literal('q');
  w.match(300, 10);
  w.match(512, 3);
  w.literal('z');
  w.end_block();
  std::vector<uint8_t> want = {'q'};
  want.resize(14, 0);
  want.push_back('z');
  EXPECT_EQ(decode(w).data(), want);
}

TEST(DecodeBlock, CopiesWrapAtTheEndOfTheWindow) {
  std::mt19937 random(3);
  TrackedWriter w;
  w.default_block();
  for (int i = 0; i < 65018; ++i) w.literal(static_cast<uint8_t>(random()));
  w.match(100, 20);    // destination runs from 65,530 over 65,535 to 14
  w.match(30, 12);     // source 65,520.., destination 14..
  // The destination is now 26, and 26 - 65,535 wraps to 27, the byte just ahead of the one being
  // written.
  w.match(65535, 40);  // the oldest byte still in the window
  w.end_block();
  expect_decodes(w);
}

// The marker is an ordinary distance code: symbol 315 gives 61,440 and its 12 extra bits add
// 2,561. The neighbouring distances must still copy, and 65,000 random literals put real data
// under both.
TEST(DecodeBlock, OnlyDistance64001EndsTheBlock) {
  std::mt19937 random(4);
  TrackedWriter w;
  w.default_block();
  for (int i = 0; i < 65000; ++i) w.literal(static_cast<uint8_t>(random()));
  w.match(64000, 5);
  w.match(64002, 5);
  w.end_block();
  expect_decodes(w);
}

// Codes 0 and 7 have no extra bits, while 8 has one and 27 has fifteen. The next block starts
// right behind the length code, so skipping extra bits would misplace its header and lose the 'b'.
TEST(DecodeBlock, MarkerLengthCodeIsReadButNeverItsExtraBits) {
  for (uint16_t ignored : {0, 7, 8, 15, 23, 24, 25, 26, 27}) {
    TrackedWriter w;
    w.default_block();
    w.literal('a');
    w.end_block(ignored);
    w.default_block();
    w.literal('b');
    w.end_block(ignored);
    EXPECT_EQ(decode(w).data(), bytes_of("ab")) << ignored;
  }
}

TEST(DecodeBlock, BlockWithOnlyTheMarkerWritesNothing) {
  TrackedWriter w;
  w.default_block();
  w.end_block();
  DecodeRecord r = decode(w);
  EXPECT_TRUE(r.runs.empty());

  TrackedWriter x;
  x.default_block();
  x.literal('1');
  x.end_block();
  x.default_block();
  x.end_block();
  x.default_block();
  x.literal('2');
  x.end_block();
  EXPECT_EQ(decode(x).data(), bytes_of("12"));
}

TEST(DecodeStream, NoBlockHandsOverNothing) {
  TrackedWriter w;
  DecodeRecord r = decode(w);
  EXPECT_TRUE(r.runs.empty());
  // The one event is the first fill of the word buffer; a chunk event would mean an empty
  // hand-over.
  EXPECT_TRUE(r.events.size() == 1 && r.events[0].kind == testing::StreamEvent::fill);
}

TEST(DecodeBlock, SymbolEndingOnTheLastByteOfAHalfFlushesOnce) {
  struct Case {
    int literals;
    uint32_t match_length;  // 0: none, the last literal ends the half
    std::vector<size_t> sizes;
  };
  // The first half holds 32,768 - 512 = 32,256 bytes, later ones 32,768. The cases end exactly on
  // a half, by literal or by match, cross into the next by 4 bytes, or stop one byte short. An
  // exact end must not add an empty run.
  for (const Case& c :
       {Case{32256, 0, {32256}}, Case{32250, 6, {32256}}, Case{32250, 10, {32256, 4}},
        Case{32256 + 32767, 0, {32256, 32767}}, Case{32256 + 32768, 0, {32256, 32768}},
        Case{32256 + 32760, 8, {32256, 32768}}}) {
    TrackedWriter w;
    w.default_block();
    for (int i = 0; i < c.literals; ++i) w.literal(static_cast<uint8_t>(i % 251));
    if (c.match_length != 0) w.match(7, c.match_length);
    w.end_block();
    DecodeRecord r = decode(w);
    EXPECT_EQ(r.sizes(), c.sizes) << c.literals << " + " << c.match_length;
    EXPECT_EQ(r.data(), w.expected);
  }
}

TEST(DecodeBlock, EveryLengthCodingDecodes) {
  // Lengths at each symbol's edges, with distances of every class.
  TrackedWriter w;
  w.default_block();
  for (int i = 0; i < 600; ++i) w.literal(static_cast<uint8_t>(i * 7));
  // For example, 91 to 154 share one code with 6 extra bits, so 90, 91, 154 and 155 test both its
  // edges. The distances likewise sit where the number of extra bits grows from 0 to 4, 8 and 12.
  for (uint32_t n : {3u, 10u, 11u, 12u, 26u, 27u, 34u, 90u, 91u, 154u, 155u, 666u, 667u, 2714u,
                     2715u, 2716u, 20000u}) {
    for (uint32_t d : {1u, 15u, 16u, 255u, 256u, 4095u, 4096u}) w.match(d, n);
  }
  w.end_block();
  expect_decodes(w);
}

TEST(DecodeBlock, LongestMatchAndDistanceClassesRoundTrip) {
  TrackedWriter w;
  w.default_block();
  w.literals(bytes_of("0123456789abcdef"));
  // 35,482 is 2,715 plus the largest 15-bit extra value, 32,767. The two matches after it reach
  // back further than the output so far, in front of its first byte.
  w.match(16, 35482);  // starts early in its half: within the window rule
  w.match(65535, 3);
  w.match(40000, 300);
  w.end_block();
  expect_decodes(w);
}

TEST(DecodeStream, LaterBlocksCopyFromEarlierBlocks) {
  std::mt19937 random(9);
  TrackedWriter w;
  testing::Lengths lengths = testing::default_lengths();
  for (int block = 0; block < 6; ++block) {
    if (block % 2 == 0) {
      w.default_block();
    } else {
      // The same code but sent as a delta header with every group.
      w.delta_block(lengths, 3);
    }
    for (int i = 0; i < 3000; ++i) {
      // Beyond 70,000 bytes even the largest distance drawn here, 64,999, stays inside the output
      // and usually lands in an earlier block. This fails if a new block's header disturbs the
      // window.
      if (w.expected.size() > 70000 && random() % 3 == 0) {
        // One draw per statement: argument order differs between compilers.
        uint32_t distance = 30000 + random() % 35000;
        uint32_t length = 3 + random() % 200;
        w.match(distance == 64001 ? 64000 : distance, length);  // 64,001 ends a block
      } else if (!w.expected.empty() && random() % 4 == 0) {
        uint32_t distance = 1 + random() % std::min<size_t>(w.expected.size(), 65535);
        uint32_t length = 3 + random() % 40;
        w.match(distance == 64001 ? 64000 : distance, length);
      } else {
        w.literal(static_cast<uint8_t>(random() % 64 + 32));
      }
    }
    w.end_block(static_cast<uint16_t>(random() % 28));
  }
  expect_decodes(w);
}

TEST(DecodeStream, SourcesDeliveringInPiecesGiveTheSameRuns) {
  std::mt19937 random(2);
  TrackedWriter w;
  w.default_block();
  for (int i = 0; i < 90000; ++i) {
    if (i > 10 && random() % 5 == 0) {
      uint32_t distance = 1 + random() % 5000;
      w.match(distance, 3 + random() % 30);
    } else {
      w.literal(static_cast<uint8_t>(random()));
    }
  }
  w.end_block();
  w.end_stream();
  std::vector<uint8_t> stream = w.finish();
  DecodeRecord whole = testing::record_decode(stream);
  ASSERT_FALSE(whole.ended);
  EXPECT_EQ(whole.data(), w.expected);
  // The sizes lie around the 1,024 bytes the word buffer asks for at a time. The events must match
  // as well as the runs, so a short delivery may not show up as a different fill.
  for (size_t piece : {1u, 2u, 555u, 1023u, 1024u, 1025u, 4000u}) {
    std::vector<std::vector<uint8_t>> pieces;
    for (size_t at = 0; at < stream.size(); at += piece) {
      pieces.emplace_back(stream.begin() + static_cast<long>(at),
                          stream.begin() + static_cast<long>(std::min(stream.size(), at + piece)));
    }
    testing::EventLog log;
    testing::PiecewiseSource source(pieces, &log);
    DecodeRecord r = testing::record_decode(source, log);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(r.runs, whole.runs) << piece;
    EXPECT_EQ(r.events, whole.events) << piece;
  }
}

TEST(DecodeStream, StreamWithoutTrailingWordsStillDecodes) {
  // The look-ahead may run past the data; only consuming past it is damage.
  for (int extra_words : {0, 1}) {
    TrackedWriter w;
    w.default_block();
    w.literals(bytes_of("end of data"));
    w.end_block();
    w.end_stream();
    // Calls record_decode directly because decode() finishes the stream with the default number of
    // trailing words.
    DecodeRecord r = testing::record_decode(w.finish(extra_words));
    EXPECT_FALSE(r.ended) << extra_words;
    EXPECT_EQ(r.data(), w.expected);
  }
}

}  // namespace
}  // namespace kx7
