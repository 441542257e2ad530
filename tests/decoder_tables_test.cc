// Decode tables, the delta mapping, the default lengths and every form of
// block header.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "decoder/bit_input.h"
#include "decoder/code_lengths.h"
#include "decoder/decode_table.h"
#include "tests/support/recording_io.h"
#include "tests/support/stream_writer.h"

namespace kx7 {
namespace {

using testing::Lengths;
using testing::MemorySource;
using testing::StreamWriter;

// Storage for one decode table, filled with junk at construction so that an entry the builder
// fails to write shows up as a wrong symbol or length instead of passing as zero.
struct Table {
  Table() { fill(0xAB); }
  void fill(uint8_t junk) {
    std::memset(symbol, junk, sizeof(symbol));
    std::memset(length, junk, sizeof(length));
  }
  uint16_t symbol[kTableEntries];
  uint8_t length[kTableEntries];
  // The builder writes into this object's own arrays, so the Table has to outlive the DecodeTable
  // it hands out.
  DecodeTable table() { return {symbol, length}; }
};

// Entries e whose top L bits are symbol s's canonical code select s.
void expect_table_matches_code(const Table& t, const uint8_t* lengths, int n) {
  // The expected codes come from the test support's own canonical_code, not from the decoder. The
  // ASSERTs below leave only this helper on failure; the calling test goes on.
  testing::PrefixCode code = testing::canonical_code(lengths, n);
  std::vector<bool> covered(kTableEntries, false);
  for (int s = 0; s < n; ++s) {
    if (lengths[s] == 0) continue;
    unsigned span = kTableEntries >> lengths[s];
    // Shifting the code to the top of a 13-bit index gives its first entry. Code 110 of length 3
    // starts at 6 << 10 = 6144 and spans 8192 >> 3 = 1024 entries.
    unsigned first = static_cast<unsigned>(code.code[s]) << (13 - lengths[s]);
    for (unsigned e = first; e < first + span; ++e) {
      ASSERT_EQ(t.symbol[e], s) << "entry " << e;
      ASSERT_EQ(t.length[e], lengths[s]) << "entry " << e;
      covered[e] = true;
    }
  }
  // Entries no code reaches must carry the uncovered mark and length 0. This catches leftover junk
  // as well as a range that was filled too far.
  for (unsigned e = 0; e < kTableEntries; ++e) {
    if (!covered[e]) {
      ASSERT_EQ(t.symbol[e], kUncoveredSymbol) << "entry " << e;
      ASSERT_EQ(t.length[e], 0) << "entry " << e;
    }
  }
}

TEST(DecodeTable, CanonicalRangesOfTheExample) {
  Table t;
  // The code is complete: 4096 + 2048 + 1024 + 1024 = 8192 entries, so the ranges below leave no
  // gap.
  const uint8_t lengths[] = {2, 1, 3, 3};
  build_decode_table(4, lengths, t.table());
  struct Range {
    unsigned first, last;
    uint16_t symbol;
    uint8_t length;
  };
  for (Range r : {Range{0, 4095, 1, 1}, Range{4096, 6143, 0, 2}, Range{6144, 7167, 2, 3},
                  Range{7168, 8191, 3, 3}}) {
    for (unsigned e = r.first; e <= r.last; ++e) {
      ASSERT_EQ(t.symbol[e], r.symbol) << e;
      ASSERT_EQ(t.length[e], r.length) << e;
    }
  }
}

TEST(DecodeTable, RandomCodesFillExactlyTheirCanonicalEntries) {
  // The fixed seed repeats the same 200 codes on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // The rounds take turns with the sizes of the pre-code, main and match length alphabets.
    int n = round % 3 == 0 ? 15 : (round % 3 == 1 ? 316 : 28);
    std::vector<uint8_t> lengths(n);
    // Lengths chosen against the remaining space, so the code is prefix
    // free; sometimes complete, sometimes not, zeros scattered in.
    uint32_t space = kTableEntries;
    for (int s = 0; s < n; ++s) {
      int length = 1 + static_cast<int>(random() % 13);
      while (length <= 13 && (kTableEntries >> length) > space) ++length;
      // Length 14 is reached once no space is left, since even a 13-bit code needs one entry; the
      // symbol then keeps length 0, as does about one in five of the others.
      if (length > 13 || random() % 5 == 0) continue;
      lengths[s] = static_cast<uint8_t>(length);
      // This cannot wrap below zero, because the loop above lengthened the code until it fitted.
      // With 512 entries left, a drawn length of 2 grows to 4, which takes exactly 512.
      space -= kTableEntries >> length;
    }
    Table t;
    build_decode_table(static_cast<uint16_t>(n), lengths.data(), t.table());
    expect_table_matches_code(t, lengths.data(), n);
  }
}

TEST(DecodeTable, DefaultMainCodeLeavesTheLast64EntriesUncovered) {
  Table main;
  build_decode_table(kMainSymbols, kDefaultLengths.length, main.table());
  expect_table_matches_code(main, kDefaultLengths.length, kMainSymbols);
  for (unsigned e = 0; e < 8128; ++e) ASSERT_NE(main.symbol[e], kUncoveredSymbol);
  for (unsigned e = 8128; e < kTableEntries; ++e) ASSERT_EQ(main.symbol[e], kUncoveredSymbol);

  Table match;
  // The match lengths lie directly behind the main ones in the same array, hence the offset.
  build_decode_table(kMatchLengthSymbols, kDefaultLengths.length + kMainSymbols, match.table());
  // Unlike the main code, this one is complete: an uncovered or unwritten entry would fail the
  // bound.
  for (unsigned e = 0; e < kTableEntries; ++e) ASSERT_LT(match.symbol[e], 28);
  EXPECT_EQ(match.symbol[0], 0);
  EXPECT_EQ(match.symbol[kTableEntries - 1], 27);
}

TEST(DecodeTable, BuildingOverAnotherTableReplacesEveryEntry) {
  Table t;
  // Fifteen 4-bit codes cover 15 * 512 = 7680 entries and leave the rest marked uncovered. The
  // main code reaches up to entry 8127, so the second build has to replace old symbols and old
  // uncovered marks alike.
  const uint8_t pre[kPreCodeSymbols] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
  build_decode_table(kPreCodeSymbols, pre, t.table());
  build_decode_table(kMainSymbols, kDefaultLengths.length, t.table());
  expect_table_matches_code(t, kDefaultLengths.length, kMainSymbols);
}

TEST(DefaultLengths, MatchTheTable) {
  EXPECT_EQ(
      0, std::memcmp(kDefaultLengths.length, testing::default_lengths().data(), kCodeLengthCount));
  // The spot values pin single entries by hand, in case both copies of the table carry the same
  // mistake. Index 343 is the last match length symbol, 316 + 27.
  EXPECT_EQ(kDefaultLengths.length[13], 9);  // carriage return
  EXPECT_EQ(kDefaultLengths.length[10], 7);  // line feed
  EXPECT_EQ(kDefaultLengths.length[92], 7);  // backslash
  EXPECT_EQ(kDefaultLengths.length[255], 10);
  EXPECT_EQ(kDefaultLengths.length[343], 6);
}

TEST(DeltaTable, BuiltFromItsRuleEqualsThePrintedTable) {
  // Each row can be derived by counting length 0 as 14: start at the old length, then take the
  // next one below and the next one above in turn, and once a side runs out, the rest of the
  // other. Row 8 goes 8, 7, 9, 6, 10 and so on to 13, 2, then 0 (as 14), and 1.
  static constexpr uint8_t kPrinted[14][14] = {
      {0, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0},
      {2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0},
      {3, 2, 4, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0},
      {4, 3, 5, 2, 6, 1, 7, 8, 9, 10, 11, 12, 13, 0},
      {5, 4, 6, 3, 7, 2, 8, 1, 9, 10, 11, 12, 13, 0},
      {6, 5, 7, 4, 8, 3, 9, 2, 10, 1, 11, 12, 13, 0},
      {7, 6, 8, 5, 9, 4, 10, 3, 11, 2, 12, 1, 13, 0},
      {8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 0, 1},
      {9, 8, 10, 7, 11, 6, 12, 5, 13, 4, 0, 3, 2, 1},
      {10, 9, 11, 8, 12, 7, 13, 6, 0, 5, 4, 3, 2, 1},
      {11, 10, 12, 9, 13, 8, 0, 7, 6, 5, 4, 3, 2, 1},
      {12, 11, 13, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1},
      {13, 12, 0, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
  };
  DeltaTable table;
  // No length is 0xEE, so an entry build_delta_table skips cannot match by chance.
  std::memset(&table, 0xEE, sizeof(table));
  build_delta_table(table);
  for (int p = 0; p < 14; ++p) {
    for (int v = 0; v < 14; ++v) {
      EXPECT_EQ(table.new_length[p][v], kPrinted[p][v]) << "row " << p << " value " << v;
      // The writer's mapping is held to the same table, since the header tests below rely on
      // writer and decoder agreeing on it.
      EXPECT_EQ(testing::delta_map(static_cast<uint8_t>(p), static_cast<uint8_t>(v)),
                kPrinted[p][v]);
    }
  }
}

// Reads block headers written by a StreamWriter.
class HeaderTest : public ::testing::Test {
 protected:
  // Begins a fresh stream and resets the code lengths to their initial state. A test that wants to
  // tamper with state_ must do so after this call, and one stream may then be read with several
  // read() calls.
  void start(const std::vector<uint8_t>& bytes) {
    source_ = std::make_unique<MemorySource>(bytes);
    init_code_lengths(state_);
    init_bit_input(in_, *source_, buffer_);
  }
  // Gives 1 when a block header was read and 0 at the end of the stream. Both tables are passed
  // each time, so main_ and match_ show the latest block.
  int read() { return read_block_header(state_, in_, main_.table(), match_.table()); }
  // Counts the bits used up so far, to be compared with the writer's bit_count(): a header must
  // end exactly where the writer ended it.
  uint64_t consumed() const { return consumed_bits(in_, in_.word_index, in_.word_bits); }
  Lengths block() const {
    Lengths l;
    std::memcpy(l.data(), state_.block_lengths.length, l.size());
    return l;
  }

  // Owned by the fixture so that it stays alive for later reads through in_.
  std::unique_ptr<MemorySource> source_;
  uint8_t buffer_[kWordBufferBytes];
  BitInput in_{};
  // Carries the lengths of one block to the next header, which is coded against them.
  CodeLengthState state_{};
  Table main_, match_;
};

TEST_F(HeaderTest, DefaultHeaderIsTwoBits) {
  StreamWriter w;
  w.default_block();
  // These bits stand directly behind the header, so reading them back shows that it took neither
  // more nor less than its two bits.
  w.bits().put_bits(0x5A5, 12);
  start(w.finish());
  // Spoils the previous lengths after start() has set them up, so that the check below passes only
  // if the header itself writes the defaults there.
  std::memset(state_.previous_lengths.length, 3, kCodeLengthCount);
  EXPECT_EQ(read(), 1);
  EXPECT_EQ(consumed(), 2u);
  EXPECT_EQ(block(), testing::default_lengths());
  EXPECT_EQ(0, std::memcmp(state_.previous_lengths.length, kDefaultLengths.length, 344));
  expect_table_matches_code(main_, kDefaultLengths.length, kMainSymbols);
  EXPECT_EQ(get_bits(in_, 12), 0x5A5);
}

TEST_F(HeaderTest, ZeroBitEndsTheStream) {
  StreamWriter w;
  w.end_stream();
  start(w.finish());
  EXPECT_EQ(read(), 0);
  EXPECT_EQ(consumed(), 1u);
}

Lengths random_lengths(std::mt19937& random, int group_flags) {
  Lengths l{};
  // Symbols outside the sent groups keep length 0, which is what a header that leaves them out
  // yields.
  std::vector<int> sent = testing::sent_symbols(group_flags);
  for (int s : sent) {
    if (random() % 4 == 0) continue;
    // The lower bounds keep any draw within the table: 316 main codes of 9 bits take 316 * 16 =
    // 5056 entries, and 28 match codes of 5 bits take 28 * 256 = 7168, both below 8192.
    l[s] = static_cast<uint8_t>(s < kMainSymbols ? 9 + random() % 5 : 5 + random() % 9);
  }
  return l;
}

TEST_F(HeaderTest, DeltaHeadersOfEveryGroupFormGiveTheWantedLengths) {
  std::mt19937 random(11);
  for (int group_flags = 0; group_flags < 4; ++group_flags) {
    for (bool runs : {false, true}) {
      StreamWriter w;
      Lengths first = random_lengths(random, group_flags);
      // The second header has the opposite flags, so a group left out by one is sent by the other.
      // Its lengths therefore also have to be mapped from symbols that the first block set to 0.
      Lengths second = random_lengths(random, 3 - group_flags);
      w.delta_block(first, group_flags, runs);
      // Noted between the two blocks, because the first read must stop here for the second header
      // to be found at all.
      uint64_t first_end = w.bits().bit_count();
      w.delta_block(second, 3 - group_flags, runs);
      uint64_t second_end = w.bits().bit_count();
      start(w.finish());
      ASSERT_EQ(read(), 1);
      EXPECT_EQ(consumed(), first_end);
      EXPECT_EQ(block(), first) << "F " << group_flags;
      expect_table_matches_code(main_, first.data(), kMainSymbols);
      expect_table_matches_code(match_, first.data() + kMainSymbols, kMatchLengthSymbols);
      ASSERT_EQ(read(), 1);
      EXPECT_EQ(consumed(), second_end);
      EXPECT_EQ(block(), second) << "F " << 3 - group_flags;
    }
  }
}

// A raw header with 4-bit pre-code symbols, read against the defaults.
constexpr uint8_t kFourBits[15] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

TEST_F(HeaderTest, ValuesMapThroughTheDeltaTableAgainstTheDefaults) {
  // F = 0: 188 values. Symbol 9 (default 9) value 0 keeps 9; symbol 10
  // (default 7) value 3 gives 5; symbol 12 value 1 gives 6; the rest 0.
  std::vector<uint8_t> symbols(188, 0);
  // Positions count sent symbols, not symbol numbers: position 1 is symbol 10 and position 2 is
  // symbol 12. Row 7 of the delta table begins 7, 6, 8, 5, so value 3 gives 5.
  symbols[1] = 3;
  symbols[2] = 1;
  StreamWriter w;
  w.raw_delta_block(0, kFourBits, symbols);
  uint64_t end = w.bits().bit_count();
  start(w.finish());
  ASSERT_EQ(read(), 1);
  EXPECT_EQ(consumed(), end);
  Lengths want = testing::default_lengths();
  // Both left-out groups drop to 0, even where the default was not 0. Clearing the whole range
  // also hits the four symbols that are sent, so they are set again below.
  for (int s = 0; s < 32; ++s) want[s] = 0;
  for (int s = 128; s < 256; ++s) want[s] = 0;
  want[9] = 9;
  want[10] = 5;
  want[12] = 6;
  want[13] = 9;
  EXPECT_EQ(block(), want);
}

// One header body and what it decodes to. Only the leading values are listed; the tests fill up
// with zeros to the full count.
struct RunCase {
  const char* name;
  std::vector<uint8_t> symbols;  // pre-code symbols after the header's fixed part
  std::vector<uint8_t> values;   // the values they stand for (first ones)
};

TEST_F(HeaderTest, RunsRepeatTheLastValue) {
  // Symbol 14 starts a run and the symbol after it gives the count, less 5: 0 stands for 5
  // repeats, 1 for 6 and 14 for 19. In the last case one 2 and its 19 repeats make twenty, and
  // then comes the 4.
  const RunCase cases[] = {
      {"run at the start repeats 0", {14, 0, 2}, {0, 0, 0, 0, 0, 2}},
      {"run after 5, 3 repeats 3", {5, 3, 14, 1}, {5, 3, 3, 3, 3, 3, 3, 3}},
      {"run after a run repeats again", {6, 14, 0, 14, 0, 2}, {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 2}},
      {"count symbol 14 stores 19", {2, 14, 14, 4}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                                     2, 2, 2, 2, 2, 2, 2, 2, 2, 4}},
  };
  // F = 0, so that the codes left out make room for the shorter ones; the
  // values go to symbols 9, 10, 12, 13, 32, 33, ... in that order.
  const std::vector<int> order = testing::sent_symbols(0);
  for (const RunCase& c : cases) {
    std::vector<uint8_t> symbols = c.symbols;
    // Counts from the values, not the symbols, because a run stands for several. In the first case
    // three symbols make six values, so 182 zeros are added to reach 188.
    for (size_t i = c.values.size(); i < order.size(); ++i) symbols.push_back(0);
    StreamWriter w;
    w.raw_delta_block(0, kFourBits, symbols);
    uint64_t end = w.bits().bit_count();
    start(w.finish());
    ASSERT_EQ(read(), 1) << c.name;
    EXPECT_EQ(consumed(), end) << c.name;
    for (size_t i = 0; i < order.size(); ++i) {
      int s = order[i];
      uint8_t value = i < c.values.size() ? c.values[i] : 0;
      // The values themselves are not kept in the state, so they are checked through the length
      // each one maps to from the symbol's default.
      EXPECT_EQ(state_.block_lengths.length[s],
                state_.delta_table.new_length[kDefaultLengths.length[s]][value])
          << c.name << " symbol " << s;
    }
  }
}

// Short pre-codes, several of them within 7 bits: 0 has 2 bits, 1, 2 and
// the run symbol 3, the others 5.
constexpr uint8_t kShortCodes[15] = {2, 3, 3, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 3};

TEST_F(HeaderTest, ShortCodesOfValuesAndRunsInARow) {
  // Here two codes often fit in 7 bits: two values take 3 + 3, a value and the run symbol also 3 +
  // 3. A run with count symbol 5 needs 3 + 5 = 8 and does not. In the last case the second 14 is a
  // count, not the start of another run.
  const RunCase cases[] = {
      {"two values", {1, 2, 1, 0, 2}, {1, 2, 1, 0, 2}},
      {"a value, then a run of it", {1, 14, 0, 2}, {1, 1, 1, 1, 1, 1, 2}},
      {"a run with a 5-bit count", {2, 14, 5, 1}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1}},
      {"a run of 19 from a count of the run symbol", {14, 14, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  const std::vector<int> order = testing::sent_symbols(0);
  for (const RunCase& c : cases) {
    std::vector<uint8_t> symbols = c.symbols;
    for (size_t i = c.values.size(); i < order.size(); ++i) symbols.push_back(0);
    StreamWriter w;
    w.raw_delta_block(0, kShortCodes, symbols);
    uint64_t end = w.bits().bit_count();
    start(w.finish());
    ASSERT_EQ(read(), 1) << c.name;
    EXPECT_EQ(consumed(), end) << c.name;
    for (size_t i = 0; i < order.size(); ++i) {
      const uint8_t value = i < c.values.size() ? c.values[i] : 0;
      EXPECT_EQ(state_.block_lengths.length[order[i]],
                state_.delta_table.new_length[kDefaultLengths.length[order[i]]][value])
          << c.name << " symbol " << order[i];
    }
  }
}

TEST_F(HeaderTest, LastValueLeavesTheBitsBehindItToTheBlock) {
  // 188 values, two of 5 bits, then of 2 bits; behind the last the block's
  // first bits, which begin like a 3-bit code and are the block's all the
  // same, though the two codes fit in 7 bits.
  std::vector<uint8_t> symbols(188, 0);
  // Symbol 3 has a 5-bit code; the other 186 values are zeros of 2 bits each.
  symbols[0] = symbols[1] = 3;
  StreamWriter w;
  w.raw_delta_block(0, kShortCodes, symbols);
  uint64_t end = w.bits().bit_count();
  // In 13 bits this begins with 010, the code of symbol 1. The last value's 2 bits and these 3
  // would fit in 7, so a reader that took both at once would eat into the block.
  w.bits().put_bits(0x0ABC, 13);
  start(w.finish());
  ASSERT_EQ(read(), 1);
  EXPECT_EQ(consumed(), end);
  EXPECT_EQ(get_bits(in_, 13), 0x0ABC);
}

TEST_F(HeaderTest, RunOvershootingTheCountIsCut) {
  // 342 single values, then a run of 5 (value 0): two of it are stored,
  // the rest dropped, and the next bits are the block's.
  std::vector<uint8_t> symbols(342, 0);
  // After 342 values the run asks for five more, but only 344 lengths exist; storing the whole run
  // would write three past the end.
  symbols.push_back(14);
  symbols.push_back(0);
  StreamWriter w;
  w.raw_delta_block(3, kFourBits, symbols);
  uint64_t end = w.bits().bit_count();
  w.bits().put_bits(0x1ABC, 13);
  start(w.finish());
  ASSERT_EQ(read(), 1);
  EXPECT_EQ(consumed(), end);
  // Value 0 keeps the old length, so a header made of zeros alone reproduces the defaults.
  EXPECT_EQ(block(), testing::default_lengths());
  EXPECT_EQ(get_bits(in_, 13), 0x1ABC);
}

TEST_F(HeaderTest, SymbolsLeftOutAndSentAgainMapFromRowZero) {
  // Block 1, F = 0: symbols 0..31 but 9, 10, 12, 13 and 128..255 become 0.
  // Block 2, F = 3: symbol 0 value 1 gives 13, symbol 200 value 4 gives 10
  // (row 0), symbol 9 value 0 keeps 9.
  StreamWriter w;
  w.raw_delta_block(0, kFourBits, std::vector<uint8_t>(188, 0));
  std::vector<uint8_t> second(344, 0);
  // With F = 3 nothing is left out, so here the position is the symbol number.
  second[0] = 1;
  second[200] = 4;
  w.raw_delta_block(3, kFourBits, second);
  start(w.finish());
  ASSERT_EQ(read(), 1);
  EXPECT_EQ(state_.block_lengths.length[0], 0);
  EXPECT_EQ(state_.block_lengths.length[200], 0);
  // The second header must start from the zeros the first one left, not from the defaults. Row 0
  // begins 0, 13, 12, 11, 10, which gives 13 for value 1 and 10 for value 4.
  ASSERT_EQ(read(), 1);
  EXPECT_EQ(state_.block_lengths.length[0], 13);
  EXPECT_EQ(state_.block_lengths.length[1], 0);
  EXPECT_EQ(state_.block_lengths.length[9], 9);
  EXPECT_EQ(state_.block_lengths.length[200], 10);
  // Symbol 32 was sent in both headers with value 0, so its default length passes through
  // unchanged.
  EXPECT_EQ(state_.block_lengths.length[32], 7);
}

TEST_F(HeaderTest, DefaultBlockAfterDeltaBlockRestoresTheDefaults) {
  std::mt19937 random(5);
  StreamWriter w;
  w.delta_block(random_lengths(random, 1), 1);
  w.default_block();
  Lengths third = random_lengths(random, 3);
  // Coded against the defaults the block before it restored. If the reader still held the first
  // block's lengths as the base, the third block would come out wrong, even with the second one
  // right.
  w.delta_block(third, 3);
  start(w.finish());
  ASSERT_EQ(read(), 1);
  ASSERT_EQ(read(), 1);
  EXPECT_EQ(block(), testing::default_lengths());
  ASSERT_EQ(read(), 1);
  EXPECT_EQ(block(), third);
}

}  // namespace
}  // namespace kx7
