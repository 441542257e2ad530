#include "encoder/block_coder.h"

#include "encoder/huffman.h"

namespace kx7::enc {

Counts count_symbols(const Token* tokens, size_t n) {
  Counts c{};
  for (size_t i = 0; i < n; ++i) {
    if (tokens[i].distance == 0) {
      ++c[tokens[i].value];
    } else {
      ++c[distance_code(tokens[i].distance).symbol];
      ++c[kMainSymbols + length_code(tokens[i].value).symbol];
    }
  }
  add_end_of_block(c);
  return c;
}

void add_end_of_block(Counts& c) {
  ++c[kEndOfBlockSymbol];
  int best = 0;
  for (int k = 1; k < kLengthSymbols; ++k)
    if (c[kMainSymbols + k] > c[kMainSymbols + best]) best = k;
  ++c[kMainSymbols + best];
}

uint64_t extra_bits(const Token* tokens, size_t n) {
  uint64_t bits = 0;
  for (size_t i = 0; i < n; ++i) {
    if (tokens[i].distance != 0)
      bits +=
          distance_code(tokens[i].distance).extra_bits + length_code(tokens[i].value).extra_bits;
  }
  return bits;
}

Lengths lengths_for(const Counts& counts) {
  Lengths l{};
  limited_code_lengths(counts.data(), kMainSymbols, kMaxCodeLength, l.data());
  limited_code_lengths(counts.data() + kMainSymbols, kLengthSymbols, kMaxCodeLength,
                       l.data() + kMainSymbols);
  return l;
}

namespace {

// The symbols whose values a delta header sends, in their order.
template <typename Visit>
void for_each_sent(int group_flags, Visit visit) {
  if (group_flags & 1) {
    for (int s = 0; s < 32; ++s) visit(s);
  } else {
    for (int s : {9, 10, 12, 13}) visit(s);
  }
  for (int s = 32; s < 128; ++s) visit(s);
  if (group_flags & 2)
    for (int s = 128; s < 256; ++s) visit(s);
  for (int s = 256; s < kAllSymbols; ++s) visit(s);
}

// Values as pre-code symbols: a run (14, r) repeats the last value sent
// r + 5 times; at the end a run may overshoot, the surplus is dropped.
std::vector<uint8_t> run_code(const std::vector<uint8_t>& values, bool* uses_run) {
  std::vector<uint8_t> out;
  uint8_t last = 0;
  size_t i = 0;
  const size_t n = values.size();
  while (i < n) {
    uint8_t v = values[i];
    size_t run = 1;
    while (i + run < n && values[i + run] == v) ++run;
    bool at_end = i + run == n;
    if (v == last && (run >= 5 || (at_end && run >= 3))) {
      size_t take = run < 19 ? run : 19;
      out.push_back(kRunSymbol);
      out.push_back(static_cast<uint8_t>(take < 5 ? 0 : take - 5));
      *uses_run = true;
      i += take;
    } else {
      out.push_back(v);
      last = v;
      ++i;
    }
  }
  return out;
}

uint64_t symbol_bits(const Counts& counts, const Lengths& lengths) {
  uint64_t bits = 0;
  for (int s = 0; s < kAllSymbols; ++s) bits += uint64_t{counts[s]} * lengths[s];
  return bits;
}

}  // namespace

BlockPlan plan_block(const Counts& counts, const Lengths& optimal, const Lengths& previous) {
  BlockPlan delta;
  delta.lengths = optimal;
  bool low = false, high = false;
  for (int s = 0; s < 32; ++s)
    if (optimal[s] && s != 9 && s != 10 && s != 12 && s != 13) low = true;
  for (int s = 128; s < 256; ++s)
    if (optimal[s]) high = true;
  delta.group_flags = (low ? 1 : 0) | (high ? 2 : 0);

  std::vector<uint8_t> values;
  values.reserve(kAllSymbols);
  for_each_sent(delta.group_flags,
                [&](int s) { values.push_back(kInverseDelta[previous[s]][optimal[s]]); });
  delta.pre_symbols = run_code(values, &delta.uses_run);

  std::array<uint32_t, kPreSymbols> pre_counts{};
  for (size_t i = 0; i < delta.pre_symbols.size(); ++i) {
    ++pre_counts[delta.pre_symbols[i]];
    if (delta.pre_symbols[i] == kRunSymbol) ++pre_counts[delta.pre_symbols[++i]];
  }
  limited_code_lengths(pre_counts.data(), kPreSymbols, kMaxPreLength, delta.pre_lengths.data());
  delta.header_bits = 1 + 2 + 3 * kPreSymbols;
  for (int k = 0; k < kPreSymbols; ++k)
    delta.header_bits += uint64_t{pre_counts[k]} * delta.pre_lengths[k];
  delta.symbol_bits = symbol_bits(counts, optimal);

  uint64_t default_bits = symbol_bits(counts, kDefaultLengths);
  if (1 + default_bits <= delta.header_bits + delta.symbol_bits) {
    BlockPlan plan;
    plan.use_default = true;
    plan.lengths = kDefaultLengths;
    plan.header_bits = 1;
    plan.symbol_bits = default_bits;
    return plan;
  }
  return delta;
}

void write_block(BitWriter& out, const BlockPlan& plan, const Token* tokens, size_t n) {
  out.put(1, 1);  // another block
  if (plan.use_default) {
    out.put(0, 1);
  } else {
    out.put(1, 1);
    out.put(static_cast<uint32_t>(plan.group_flags), 2);
    for (int k = 0; k < kPreSymbols; ++k) out.put(plan.pre_lengths[k], 3);
    std::array<uint16_t, kPreSymbols> pre_codes{};
    canonical_codes(plan.pre_lengths.data(), kPreSymbols, pre_codes.data());
    for (uint8_t sym : plan.pre_symbols) out.put(pre_codes[sym], plan.pre_lengths[sym]);
  }

  std::array<uint16_t, kAllSymbols> codes{};
  canonical_codes(plan.lengths.data(), kMainSymbols, codes.data());
  canonical_codes(plan.lengths.data() + kMainSymbols, kLengthSymbols, codes.data() + kMainSymbols);
  const uint8_t* len = plan.lengths.data();
  for (size_t i = 0; i < n; ++i) {
    const Token t = tokens[i];
    if (t.distance == 0) {
      out.put(codes[t.value], len[t.value]);
      continue;
    }
    // Code and extra bits in one go: at most 13 + 12 and 13 + 15 bits.
    SymbolCode d = distance_code(t.distance);
    out.put((uint32_t{codes[d.symbol]} << d.extra_bits) | d.extra, len[d.symbol] + d.extra_bits);
    SymbolCode l = length_code(t.value);
    int ls = kMainSymbols + l.symbol;
    out.put((uint32_t{codes[ls]} << l.extra_bits) | l.extra, len[ls] + l.extra_bits);
  }
  // End-of-block marker: distance 64,001 and the cheapest length code.
  out.put(codes[kEndOfBlockSymbol], len[kEndOfBlockSymbol]);
  out.put(kEndOfBlockExtra, 12);
  int eob_length = -1;
  for (int k = 0; k < kLengthSymbols; ++k) {
    int l = len[kMainSymbols + k];
    if (l != 0 && (eob_length < 0 || l < len[kMainSymbols + eob_length])) eob_length = k;
  }
  out.put(codes[kMainSymbols + eob_length], len[kMainSymbols + eob_length]);
}

}  // namespace kx7::enc
