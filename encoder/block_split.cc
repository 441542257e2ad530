// Block boundaries and the choice of parser per level.
#include <algorithm>

#include "encoder/stretch.h"

namespace kx7::enc {

namespace {

Counts add(const Counts& a, const Counts& b) {
  Counts c;
  for (int s = 0; s < kAllSymbols; ++s) c[s] = a[s] + b[s];
  // Each side carries one end-of-block marker; the sum keeps one.
  --c[kEndOfBlockSymbol];
  return c;
}

uint64_t coded_bits(const Counts& counts, const Lengths& previous, Lengths* lengths) {
  BlockPlan plan = plan_block(counts, previous);
  if (lengths) *lengths = plan.lengths;
  return plan.header_bits + plan.symbol_bits;
}

// Tokens per block at most, so that a block's buffers stay bounded.
constexpr size_t kMaxBlockTokens = 1 << 18;

}  // namespace

std::vector<std::vector<Token>> split_blocks(const std::vector<Token>& tokens, size_t unit) {
  std::vector<std::vector<Token>> blocks;
  if (tokens.empty()) return blocks;
  Lengths previous = kDefaultLengths;
  size_t start = 0;
  size_t stop = std::min(unit, tokens.size());
  Counts current = count_symbols(tokens.data(), stop);
  while (stop < tokens.size()) {
    size_t next_stop = std::min(stop + unit, tokens.size());
    // A short tail is always merged: too few symbols to pay for a header.
    Counts next = count_symbols(tokens.data() + stop, next_stop - stop);
    Counts merged = add(current, next);
    Lengths current_lengths;
    uint64_t apart = coded_bits(current, previous, &current_lengths);
    apart += coded_bits(next, current_lengths, nullptr);
    uint64_t together = coded_bits(merged, previous, nullptr);
    if (together <= apart && next_stop - start <= kMaxBlockTokens) {
      current = merged;
    } else {
      blocks.emplace_back(tokens.begin() + start, tokens.begin() + stop);
      previous = current_lengths;
      start = stop;
      current = next;
    }
    stop = next_stop;
  }
  blocks.emplace_back(tokens.begin() + start, tokens.end());
  return blocks;
}

std::vector<std::vector<Token>> parse_stretch(const Stretch& s, int level) {
  if (level >= 9) return parse_optimal(s);
  std::vector<Token> tokens = parse_chained(s, level);
  return split_blocks(tokens, level <= 1 ? 16384 : 4096);
}

}  // namespace kx7::enc
