// Block boundaries: where the statistics of a stretch's tokens change.
#include <algorithm>
#include <cmath>
#include <utility>

#include "encoder/stretch.h"

namespace kx7::enc {

namespace {

uint64_t coded_bits(const Counts& counts, const CodeLengths& previous, CodeLengths* lengths) {
  BlockPlan plan = plan_block(counts, previous);
  if (lengths) *lengths = plan.lengths;
  return plan.header_bits + plan.symbol_bits;
}

}  // namespace

std::vector<BlockSpan> split_blocks(const std::vector<Token>& tokens, size_t unit) {
  std::vector<BlockSpan> blocks;
  if (tokens.empty()) return blocks;
  CodeLengths previous = kDefaultLengths;
  size_t start = 0;
  size_t stop = std::min(unit, tokens.size());
  Counts current = count_symbols(tokens.data(), stop);
  while (stop < tokens.size()) {
    size_t next_stop = std::min(stop + unit, tokens.size());
    Counts next = count_symbols(tokens.data() + stop, next_stop - stop);
    Counts merged = merge_counts(current, next);
    CodeLengths current_lengths;
    uint64_t apart = coded_bits(current, previous, &current_lengths);
    apart += coded_bits(next, current_lengths, nullptr);
    uint64_t together = coded_bits(merged, previous, nullptr);
    if (together <= apart && next_stop - start <= kMaxBlockTokens) {
      current = merged;
    } else {
      blocks.push_back({start, stop, current});
      previous = current_lengths;
      start = stop;
      current = next;
    }
    stop = next_stop;
  }
  blocks.push_back({start, tokens.size(), current});
  return blocks;
}

namespace {

// Prefix sums of the symbol counts at each unit boundary.
class RangeCounts {
 public:
  RangeCounts(const std::vector<Token>& tokens, const std::vector<size_t>& cuts) {
    sums_.resize(cuts.size());
    Counts running{};
    sums_[0] = running;
    for (size_t k = 1; k < cuts.size(); ++k) {
      for (size_t i = cuts[k - 1]; i < cuts[k]; ++i) {
        const Token t = tokens[i];
        if (t.distance == 0) {
          ++running[t.value];
        } else {
          ++running[distance_code(t.distance).symbol];
          ++running[kMainSymbols + length_code(t.value).symbol];
        }
      }
      sums_[k] = running;
    }
  }
  Counts between(size_t a, size_t b) const {
    Counts c;
    for (int s = 0; s < kCodeLengthCount; ++s) c[s] = sums_[b][s] - sums_[a][s];
    add_end_of_block(c);
    return c;
  }

  uint32_t count(size_t cut, int symbol) const { return sums_[cut][symbol]; }

 private:
  std::vector<Counts> sums_;
};

// Bits of a block over units [a, b), its header priced against empty
// previous lengths (extra bits are left out: they do not depend on the split).
uint64_t range_bits(const RangeCounts& rc, size_t a, size_t b) {
  static const CodeLengths kNone{};
  return coded_bits(rc.between(a, b), kNone, nullptr);
}

// x * log2(x), looked up for the small counts that dominate; the caller
// fetches the table once.
const std::vector<float>& xlog2x_table() {
  static const std::vector<float> table = [] {
    std::vector<float> t(1 << 16);
    for (size_t i = 1; i < t.size(); ++i) t[i] = static_cast<float>(i * std::log2(double(i)));
    return t;
  }();
  return table;
}

inline double xlog2x(const std::vector<float>& table, uint32_t x) {
  return x < table.size() ? table[x] : x * std::log2(double(x));
}

// The symbols that occur in units [a, b), in order; `lengths_from` is the
// index of the first match-length symbol among them. A split's halves use
// no others, so their estimates need look at no others.
struct UsedSymbols {
  std::vector<uint16_t> symbols;
  size_t lengths_from = 0;
};

UsedSymbols used_symbols(const RangeCounts& rc, size_t a, size_t b) {
  UsedSymbols u;
  for (int s = 0; s < kCodeLengthCount; ++s) {
    if (s == kMainSymbols) u.lengths_from = u.symbols.size();
    if (rc.count(b, s) != rc.count(a, s)) u.symbols.push_back(static_cast<uint16_t>(s));
  }
  return u;
}

// Quick estimate of a block's bits: the entropy of its symbols plus about
// five bits per used symbol for the header.
double estimate_bits(const RangeCounts& rc, size_t a, size_t b, const UsedSymbols& used) {
  const std::vector<float>& table = xlog2x_table();
  double bits = 0;
  const size_t n = used.symbols.size();
  for (auto [from, to] : {std::pair<size_t, size_t>{0, used.lengths_from},
                          std::pair<size_t, size_t>{used.lengths_from, n}}) {
    uint32_t total = 0;
    for (size_t k = from; k < to; ++k) {
      const int s = used.symbols[k];
      uint32_t c = rc.count(b, s) - rc.count(a, s);
      if (c == 0) continue;
      total += c;
      bits += 5 - xlog2x(table, c);
    }
    bits += xlog2x(table, total);
  }
  return bits;
}

// Finds the best cut by the estimate, keeps it if the real coded sizes
// agree, and goes on in both halves. `whole` is range_bits(rc, a, b).
void split_range(const RangeCounts& rc, size_t a, size_t b, uint64_t whole,
                 std::vector<size_t>* out) {
  double best = 0;
  size_t at = 0;
  if (b - a > 1) {
    const UsedSymbols used = used_symbols(rc, a, b);
    for (size_t k = a + 1; k < b; ++k) {
      double c = estimate_bits(rc, a, k, used) + estimate_bits(rc, k, b, used);
      if (at == 0 || c < best) {
        best = c;
        at = k;
      }
    }
  }
  if (at == 0) {
    out->push_back(b);
    return;
  }
  const uint64_t left = range_bits(rc, a, at);
  const uint64_t right = range_bits(rc, at, b);
  if (left + right >= whole) {
    out->push_back(b);
    return;
  }
  split_range(rc, a, at, left, out);
  split_range(rc, at, b, right, out);
}

}  // namespace

std::vector<BlockSpan> split_recursive(const std::vector<Token>& tokens, size_t unit) {
  std::vector<BlockSpan> blocks;
  if (tokens.empty()) return blocks;
  std::vector<size_t> cuts;
  for (size_t i = 0; i < tokens.size(); i += unit) cuts.push_back(i);
  cuts.push_back(tokens.size());
  RangeCounts rc(tokens, cuts);
  std::vector<size_t> ends;
  size_t units = cuts.size() - 1;
  // Ranges of at most kMaxBlockTokens, each split where it pays.
  size_t per_range = std::max<size_t>(1, kMaxBlockTokens / unit);
  for (size_t a = 0; a < units; a += per_range) {
    const size_t b = std::min(units, a + per_range);
    split_range(rc, a, b, range_bits(rc, a, b), &ends);
  }
  size_t from = 0;
  for (size_t e : ends) {
    blocks.push_back({cuts[from], cuts[e], rc.between(from, e)});
    from = e;
  }
  return blocks;
}

}  // namespace kx7::enc
