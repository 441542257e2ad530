// The encoder's code construction: optimal length-limited lengths, canonical
// codes, the delta table and its inverse, and the symbol mappings.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "encoder/block_coder.h"
#include "encoder/huffman.h"
#include "encoder/symbol_coding.h"

namespace kx7::enc {
namespace {

// Checks the encoder's code construction against arithmetic that does not share its algorithms.
// Small alphabets are compared with an exhaustive search, which drops assignments whose Kraft sum
// is too large and scores the rest by total bits, so different lengths of equal cost both pass.
// The symbol tests rebuild each distance and match length from its symbol and extra bits. The
// block tests turn counts into code lengths, feed these to the planners as the previous block's,
// and compare header plus symbol bits.
uint64_t cost(const std::vector<uint32_t>& f, const std::vector<uint8_t>& l) {
  uint64_t c = 0;
  for (size_t i = 0; i < f.size(); ++i) c += uint64_t{f[i]} * l[i];
  return c;
}

// Kraft sum scaled by 2^limit.
uint64_t kraft(const std::vector<uint8_t>& l, int limit) {
  // Length 0 marks an unused symbol and takes no code space. With limit 3, lengths 1, 2, 3, 3 add
  // 4 + 2 + 1 + 1 = 8 = 2^3, a complete code. A length above the limit would make the shift count
  // negative.
  uint64_t k = 0;
  for (uint8_t x : l)
    if (x) k += uint64_t{1} << (limit - x);
  return k;
}

// The least cost over every length assignment within the limit.
uint64_t brute_force(const std::vector<uint32_t>& f, int limit) {
  std::vector<uint8_t> l(f.size(), 1);
  uint64_t best = ~uint64_t{0};
  // Each level of the recursion fixes one symbol's length, so limit^n assignments are visited: 4^9
  // = 262,144 for the nine-symbol call below. Length 0 is not tried, so the result holds for
  // alphabets whose symbols all occur.
  std::function<void(size_t)> go = [&](size_t i) {
    if (i == f.size()) {
      if (kraft(l, limit) <= (uint64_t{1} << limit)) best = std::min(best, cost(f, l));
      return;
    }
    for (int x = 1; x <= limit; ++x) {
      l[i] = static_cast<uint8_t>(x);
      go(i + 1);
    }
  };
  go(0);
  return best;
}

TEST(PackageMerge, MatchesBruteForceOnSmallAlphabets) {
  const std::vector<std::vector<uint32_t>> sets = {
      {1, 1, 1, 1},           {1, 2, 4, 8, 16},       {10, 1, 1, 1, 1, 1},
      {5, 9, 12, 13, 16, 45}, {1, 1, 2, 3, 5, 8, 13}, {100, 1, 1, 1, 1, 1, 1},
  };
  for (const auto& f : sets) {
    for (int limit : {3, 4, 5}) {
      // A prefix code within limit bits holds at most 2^limit symbols, so a set of nine would be
      // skipped at limit 3.
      if ((size_t{1} << limit) < f.size()) continue;
      std::vector<uint8_t> l(f.size());
      limited_code_lengths(f.data(), static_cast<int>(f.size()), limit, l.data());
      for (uint8_t x : l) EXPECT_LE(x, limit);
      EXPECT_EQ(kraft(l, limit), uint64_t{1} << limit) << "complete code";
      EXPECT_EQ(cost(f, l), brute_force(f, limit)) << "limit " << limit;
    }
  }
}

TEST(PackageMerge, FibonacciFrequenciesStayWithinThirteenBits) {
  // Fibonacci weights give the deepest Huffman tree: 40 of them would need codes up to 39 bits, so
  // the limit of 13 has to bind. The largest, 102,334,155, still fits 32 bits.
  std::vector<uint32_t> f(40);
  f[0] = f[1] = 1;
  for (size_t i = 2; i < f.size(); ++i) f[i] = f[i - 1] + f[i - 2];
  std::vector<uint8_t> l(f.size());
  limited_code_lengths(f.data(), static_cast<int>(f.size()), 13, l.data());
  int longest = 0;
  for (uint8_t x : l) longest = std::max<int>(longest, x);
  EXPECT_EQ(longest, 13);
  EXPECT_EQ(kraft(l, 13), uint64_t{1} << 13);
  // A more frequent symbol never has the longer code.
  for (size_t i = 1; i < l.size(); ++i) EXPECT_LE(l[i], l[i - 1]);

  // Small enough to check against every assignment: 9 symbols in 4 bits.
  std::vector<uint32_t> small(f.begin(), f.begin() + 9);
  std::vector<uint8_t> ls(small.size());
  limited_code_lengths(small.data(), 9, 4, ls.data());
  EXPECT_EQ(cost(small, ls), brute_force(small, 4));
}

TEST(PackageMerge, UnusedAndLoneSymbols) {
  uint32_t none[3] = {0, 0, 0};
  // The nines show that lengths of unused symbols are written as 0, not left alone.
  uint8_t l[3] = {9, 9, 9};
  limited_code_lengths(none, 3, 13, l);
  EXPECT_EQ(l[0] + l[1] + l[2], 0);
  uint32_t one[3] = {0, 7, 0};
  limited_code_lengths(one, 3, 13, l);
  // A lone symbol gets one bit, since length 0 would mean that it is unused. Half of the code
  // space stays empty.
  EXPECT_EQ(l[1], 1);
  EXPECT_EQ(l[0] + l[2], 0);
}

TEST(CanonicalCodes, ByLengthThenSymbol) {
  const uint8_t lengths[4] = {2, 1, 3, 3};
  uint16_t codes[4];
  // Codes count up in order of length: symbol 1 takes 0, symbol 0 takes 10, and symbols 2 and 3,
  // equal in length, take 110 and 111 by number.
  canonical_codes(lengths, 4, codes);
  EXPECT_EQ(codes[1], 0b0);
  EXPECT_EQ(codes[0], 0b10);
  EXPECT_EQ(codes[2], 0b110);
  EXPECT_EQ(codes[3], 0b111);
}

TEST(DeltaTable, RowsArePermutationsAndTheInverseUndoesThem) {
  for (int p = 0; p < 14; ++p) {
    std::vector<bool> seen(14);
    for (int v = 0; v < 14; ++v) seen[kDeltaTable.new_length[p][v]] = true;
    for (int x = 0; x < 14; ++x) EXPECT_TRUE(seen[x]);
    for (int n = 0; n < 14; ++n) EXPECT_EQ(kDeltaTable.new_length[p][kInverseDelta[p][n]], n);
    // Column 0 gives the row's own length back, so delta 0 means "unchanged".
    EXPECT_EQ(kDeltaTable.new_length[p][0], p);
  }
  // Row 9 steps outward from 9, below then above, until 13 is used up. After 4 comes 0, ahead of
  // 3, 2 and 1.
  const uint8_t row9[14] = {9, 8, 10, 7, 11, 6, 12, 5, 13, 4, 0, 3, 2, 1};
  for (int v = 0; v < 14; ++v) EXPECT_EQ(kDeltaTable.new_length[9][v], row9[v]);
}

TEST(Symbols, EveryDistanceAndLengthHasItsCoding) {
  for (uint32_t d = 1; d <= kMaxDistance; ++d) {
    SymbolCode c = distance_code(d);
    // Distance symbols run in groups of 15 from 256, and group g has 4 * g extra bits. Distance
    // 300 is (1 << 8) + 44, so g = 2, k = 1 and the symbol is 286.
    int g = (c.symbol - 256) / 15;
    uint32_t k = c.symbol - 255 - 15 * g;
    ASSERT_EQ(c.extra_bits, 4 * g);
    ASSERT_EQ((k << (4 * g)) + c.extra, d);
    ASSERT_GE(k, 1u);
  }
  EXPECT_EQ(distance_code(kEndOfBlockDistance).symbol, kEndOfBlockSymbol);
  EXPECT_EQ(distance_code(kEndOfBlockDistance).extra, kEndOfBlockExtra);
  // The smallest length of each symbol; length 30, for example, is 27 + 3.
  const uint32_t base[kMatchLengthSymbols] = {3,  4,  5,  6,  7,  8,   9,   10,  11, 13,
                                              15, 17, 19, 21, 23, 25,  27,  35,  43, 51,
                                              59, 67, 75, 83, 91, 155, 667, 2715};
  for (uint32_t n = kMinMatch; n <= static_cast<uint32_t>(kMaxMatch); ++n) {
    SymbolCode c = length_code(n);
    ASSERT_EQ(c.extra_bits, length_extra_bits(c.symbol));
    // Without this bound, a smaller base with an extra value too wide for its field would still
    // add up to n.
    ASSERT_LT(c.extra, 1u << c.extra_bits);
    ASSERT_EQ(base[c.symbol] + c.extra, n);
  }
}

TEST(Symbols, WindowLimitKeepsCopiesShortOfTheOtherHalfsEnd) {
  EXPECT_EQ(window_length_limit(512), static_cast<uint32_t>(kMaxMatch));
  EXPECT_EQ(window_length_limit(30053), static_cast<uint32_t>(kMaxMatch));
  // The room is 65,535 less the offset within a half of 32,768 bytes: 65,535 - 30,054 = 35,481.
  // One position earlier it is 35,482, and kMaxMatch is the limit.
  EXPECT_EQ(window_length_limit(30054), 35481u);
  EXPECT_EQ(window_length_limit(32767), 32768u);
  EXPECT_EQ(window_length_limit(32768 + 65536), static_cast<uint32_t>(kMaxMatch));
}

TEST(BlockPlan, TinyBlocksTakeTheDefaultLengths) {
  Token t[2] = {{'a', 0}, {'b', 0}};
  Counts c = count_symbols(t, 2);
  BlockPlan p = plan_block(c, kDefaultLengths);
  EXPECT_TRUE(p.use_default);
  EXPECT_EQ(p.header_bits, 1u);
}

TEST(BlockPlan, LengthCodeIsNeverEmpty) {
  Token t[1] = {{'a', 0}};
  Counts c = count_symbols(t, 1);
  CodeLengths l = lengths_for(c);
  int used = 0;
  // Match-length codes follow the main symbols in the same array. The block has no match, so the
  // one length in use belongs to the end-of-block marker.
  for (int k = 0; k < kMatchLengthSymbols; ++k) used += l.length[kMainSymbols + k] != 0;
  EXPECT_EQ(used, 1);
  EXPECT_EQ(l.length[kMainSymbols], 1);
  EXPECT_NE(l.length[kEndOfBlockSymbol], 0);
}

// Counts of a block of `n` random symbols, skewed toward low symbols so that
// codes run from short to long; `seed` picks the block.
Counts random_counts(uint32_t seed, int n) {
  Counts c{};
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t r = seed >> 8;
    if (r % 4 == 0) {
      // The inner remainder draws an upper bound and the outer one a symbol below it, which
      // favours low symbols. A match counts a length and a distance together.
      ++c[kMainSymbols + (r >> 4) % (1 + (r >> 12) % kMatchLengthSymbols)];
      ++c[kLiteralSymbols + (r >> 20) % (kMainSymbols - kLiteralSymbols - 1)];
    } else {
      ++c[(r >> 4) % (1 + (r >> 12) % kLiteralSymbols)];
    }
  }
  add_end_of_block(c);
  return c;
}

// Lengths moved toward the previous block's must still be a prefix code of
// every symbol the block uses, and never cost more than the optimal ones.
TEST(BlockPlan, LengthsNearThePreviousOnesStayAPrefixCodeAndNeverCostMore) {
  struct Case {
    uint32_t seed, previous_seed;
    int n, previous_n;
  };
  const Case cases[] = {{1, 1, 20000, 20000}, {1, 2, 20000, 20000}, {3, 3, 5000, 60000},
                        {4, 5, 300, 300},     {6, 7, 100000, 2000}, {8, 8, 2000, 100000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.seed * 100 + k.previous_seed);
    const Counts counts = random_counts(k.seed, k.n);
    // Multiplying by 7 keeps the previous block's data different even where both seeds are equal.
    const CodeLengths previous = lengths_for(random_counts(k.previous_seed * 7, k.previous_n));
    const BlockPlan optimal = plan_block(counts, previous);
    const BlockPlan near = plan_block_near(counts, previous);
    EXPECT_LE(near.header_bits + near.symbol_bits, optimal.header_bits + optimal.symbol_bits);
    // Main and match-length symbols form two separate prefix codes, so each range has a Kraft
    // budget of its own.
    for (auto [from, to] :
         {std::pair<int, int>{0, kMainSymbols}, {kMainSymbols, kCodeLengthCount}}) {
      uint64_t room = 0;
      for (int s = from; s < to; ++s) {
        if (counts[s] != 0) {
          EXPECT_NE(near.lengths.length[s], 0) << s;
        }
        EXPECT_LE(near.lengths.length[s], kMaxCodeLength);
        if (near.lengths.length[s])
          room += uint64_t{1} << (kMaxCodeLength - near.lengths.length[s]);
      }
      EXPECT_LE(room, uint64_t{1} << kMaxCodeLength);
    }
  }
}

// A block much like the one before it sends most lengths as "unchanged".
TEST(BlockPlan, ABlockLikeThePreviousOneSendsAShorterHeader) {
  const Counts counts = random_counts(11, 40000);
  Counts similar = counts;
  // Every seventh count grows by an eighth plus one: 80 becomes 91, and 0 becomes 1, which gives
  // an unused symbol a previous length.
  for (int s = 0; s < kCodeLengthCount; s += 7) similar[s] += similar[s] / 8 + 1;
  const CodeLengths previous = lengths_for(similar);
  const BlockPlan near = plan_block_near(counts, previous);
  EXPECT_LT(near.header_bits + near.symbol_bits,
            plan_block(counts, previous).header_bits + plan_block(counts, previous).symbol_bits);
}

}  // namespace
}  // namespace kx7::enc
