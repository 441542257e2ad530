/*
 * Prices and writes one block at a time. Tokens are counted in one array that holds the main
 * symbols and, from kMainSymbols on, the match-length symbols. The counts give code lengths, and a
 * plan joins lengths with the cheapest header found for sending them. The writer then needs only
 * the plan and the same tokens. Headers send lengths relative to the previous block's, so a plan
 * that is to be written must be made against the lengths of the block written before it.
 */
#include "encoder/block_coder.h"

#include "encoder/huffman.h"

namespace kx7::enc {

Counts count_symbols(const Token* tokens, size_t n) {
  Counts c{};
  for (size_t i = 0; i < n; ++i) {
    if (tokens[i].distance == 0) {
      ++c[tokens[i].value];
    } else {
      // A match counts in both alphabets: its distance shares the main one with the literals, its
      // length has the second to itself.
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
  for (int k = 1; k < kMatchLengthSymbols; ++k)
    if (c[kMainSymbols + k] > c[kMainSymbols + best]) best = k;
  // Ties keep the lowest index: counts 0, 7, 3, 7 pick symbol 1, which becomes 8.
  ++c[kMainSymbols + best];
}

Counts merge_counts(const Counts& a, const Counts& b) {
  Counts c;
  for (int s = 0; s < kCodeLengthCount; ++s) c[s] = a[s] + b[s];
  // Both inputs must already hold their marker; without one this unsigned count could wrap.
  --c[kEndOfBlockSymbol];
  return c;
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

CodeLengths lengths_for(const Counts& counts) {
  CodeLengths l{};
  limited_code_lengths(counts.data(), kMainSymbols, kMaxCodeLength, l.length);
  limited_code_lengths(counts.data() + kMainSymbols, kMatchLengthSymbols, kMaxCodeLength,
                       l.length + kMainSymbols);
  return l;
}

namespace {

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
    // A run can only repeat the value sent last, so a new value goes out once by itself first:
    // seven 3s become 3, 14, 1. `last` starts at 0, so leading zeros need no such start.
    if (v == last && (run >= kShortestRun || (at_end && run >= 3))) {
      size_t take = run < kLongestRun ? run : kLongestRun;
      out.push_back(kRunSymbol);
      // A tail of 3 or 4 is sent as r = 0, a run of five; the subtraction would go below zero
      // there.
      out.push_back(static_cast<uint8_t>(take < kShortestRun ? 0 : take - kShortestRun));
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

// A counted symbol of length 0 would look free here, so the lengths must cover each symbol that
// occurs.
uint64_t symbol_bits(const Counts& counts, const CodeLengths& lengths) {
  uint64_t bits = 0;
  for (int s = 0; s < kCodeLengthCount; ++s) bits += uint64_t{counts[s]} * lengths.length[s];
  return bits;
}

}  // namespace

BlockPlan plan_block(const Counts& counts, const CodeLengths& optimal,
                     const CodeLengths& previous) {
  BlockPlan delta;
  delta.lengths = optimal;
  // The groups whose symbols occur are sent.
  delta.group_flags = 0;
  unsigned start = 0;
  for (const SymbolRun& run : kSymbolRuns) {
    for (unsigned s = start; s < run.end; ++s) {
      if (optimal.length[s] != 0) {
        delta.group_flags |= run.group_flag;
        break;
      }
    }
    start = run.end;
  }

  std::vector<uint8_t> values;
  values.reserve(kCodeLengthCount);
  start = 0;
  for (const SymbolRun& run : kSymbolRuns) {
    // The flags must be complete before this second pass, as they decide which values go into the
    // header.
    if (is_sent(static_cast<unsigned>(delta.group_flags), run)) {
      for (unsigned s = start; s < run.end; ++s) {
        values.push_back(kInverseDelta[previous.length[s]][optimal.length[s]]);
      }
    }
    start = run.end;
  }
  delta.pre_symbols = run_code(values, &delta.uses_run);

  std::array<uint32_t, kPreCodeSymbols> pre_counts{};
  for (size_t i = 0; i < delta.pre_symbols.size(); ++i) {
    ++pre_counts[delta.pre_symbols[i]];
    // r is coded with the pre-code too. The index moves past it, or it would be counted again as a
    // value or a run mark.
    if (delta.pre_symbols[i] == kRunSymbol) ++pre_counts[delta.pre_symbols[++i]];
  }
  limited_code_lengths(pre_counts.data(), kPreCodeSymbols, kMaxPreCodeLength,
                       delta.pre_lengths.data());
  // The bit that says lengths follow, the flags and the fixed-width pre-code lengths; the coded
  // values are added below.
  delta.header_bits = 1 + kGroupFlagBits + kPreCodeLengthBits * kPreCodeSymbols;
  for (int k = 0; k < kPreCodeSymbols; ++k)
    delta.header_bits += uint64_t{pre_counts[k]} * delta.pre_lengths[k];
  delta.symbol_bits = symbol_bits(counts, optimal);

  uint64_t default_bits = symbol_bits(counts, kDefaultLengths);
  // The 1 is the default header's only bit. A tie goes to the defaults.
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

namespace {

// Room of a length in a code of at most 13 bits: the code is a prefix code
// while the rooms of its lengths add up to at most kFullRoom.
constexpr uint32_t kFullRoom = 1u << kMaxCodeLength;
// Length 1 takes 4096 of the 8192, length 13 takes 1, and an unused symbol none.
inline uint32_t room(unsigned length) { return length ? kFullRoom >> length : 0; }

// One alphabet's lengths [from, to) moved toward `previous`: first the
// symbols whose previous length is longer by at most `slack` bits of their
// count (which frees room), then, while room is left, those that the
// previous length costs no bits: unused symbols of a sent group, and used
// ones it shortens.
void lean(const Counts& counts, const CodeLengths& previous, unsigned from, unsigned to,
          uint32_t slack, const uint8_t* sent, CodeLengths& l) {
  uint32_t used = 0;
  for (unsigned s = from; s < to; ++s) used += room(l.length[s]);
  for (unsigned s = from; s < to; ++s) {
    const unsigned p = previous.length[s];
    // With slack 4, a symbol used twice may go from 5 to 7 bits: 2 * 2 = 4. That frees 256 - 64 =
    // 192.
    if (counts[s] != 0 && p > l.length[s] && counts[s] * (p - l.length[s]) <= slack) {
      used -= room(l.length[s]) - room(p);
      l.length[s] = static_cast<uint8_t>(p);
    }
  }
  // The cheapest room first: the longest previous lengths.
  for (unsigned p = kMaxCodeLength; p >= 1; --p) {
    for (unsigned s = from; s < to; ++s) {
      const unsigned now = l.length[s];
      // Lengthening a used symbol was settled by the first loop; here lengths only shrink or start
      // from 0, so `more` cannot wrap.
      if (previous.length[s] != p || now == p || (now != 0 && now < p)) continue;
      // A length given to a symbol of an unsent group would make plan_block send that group.
      if (now == 0 && (counts[s] != 0 || !sent[s])) continue;
      const uint32_t more = room(p) - room(now);
      // Goes on instead of stopping, since a later symbol may need less: from 8 to 7 bits takes
      // 32, from unused to 7 takes 64.
      if (used + more > kFullRoom) continue;
      used += more;
      l.length[s] = static_cast<uint8_t>(p);
    }
  }
}

}  // namespace

BlockPlan plan_block_near(const Counts& counts, const CodeLengths& previous) {
  const CodeLengths optimal = lengths_for(counts);
  BlockPlan best = plan_block(counts, optimal, previous);
  // The default header sends no lengths, so leaning toward the previous ones is not tried.
  if (best.use_default) return best;
  // Which symbols the optimal plan's group flags send.
  uint8_t sent[kCodeLengthCount];
  unsigned start = 0;
  for (const SymbolRun& run : kSymbolRuns) {
    for (unsigned s = start; s < run.end; ++s)
      sent[s] = is_sent(static_cast<unsigned>(best.group_flags), run);
    start = run.end;
  }
  // Each slack starts again from the optimal lengths, and a leaning plan must be strictly smaller
  // to win.
  for (uint32_t slack : {4u, 16u}) {
    CodeLengths l = optimal;
    // The two alphabets are separate codes, each with its own full room.
    lean(counts, previous, 0, kMainSymbols, slack, sent, l);
    lean(counts, previous, kMainSymbols, kCodeLengthCount, slack, sent, l);
    BlockPlan plan = plan_block(counts, l, previous);
    if (plan.header_bits + plan.symbol_bits < best.header_bits + best.symbol_bits)
      best = std::move(plan);
  }
  return best;
}

// The plan's lengths must cover all the tokens: a symbol of length 0 would put no bits and vanish
// from the stream.
void write_block(BitWriter& out, const BlockPlan& plan, const Token* tokens, size_t n) {
  out.put(1, 1);  // another block
  if (plan.use_default) {
    out.put(0, 1);
  } else {
    out.put(1, 1);
    out.put(static_cast<uint32_t>(plan.group_flags), kGroupFlagBits);
    for (int k = 0; k < kPreCodeSymbols; ++k) out.put(plan.pre_lengths[k], kPreCodeLengthBits);
    std::array<uint16_t, kPreCodeSymbols> pre_codes{};
    canonical_codes(plan.pre_lengths.data(), kPreCodeSymbols, pre_codes.data());
    for (uint8_t sym : plan.pre_symbols) out.put(pre_codes[sym], plan.pre_lengths[sym]);
  }

  std::array<uint16_t, kCodeLengthCount> codes{};
  canonical_codes(plan.lengths.length, kMainSymbols, codes.data());
  canonical_codes(plan.lengths.length + kMainSymbols, kMatchLengthSymbols,
                  codes.data() + kMainSymbols);
  const uint8_t* len = plan.lengths.length;
  for (size_t i = 0; i < n; ++i) {
    const Token t = tokens[i];
    if (t.distance == 0) {
      out.put(codes[t.value], len[t.value]);
      continue;
    }
    // Code and extra bits in one go: at most 13 + 12 and 13 + 15 bits.
    SymbolCode d = distance_code(t.distance);
    // The code 101 with four extra bits 0011 goes out as the seven bits 1010011.
    out.put((uint32_t{codes[d.symbol]} << d.extra_bits) | d.extra, len[d.symbol] + d.extra_bits);
    SymbolCode l = length_code(t.value);
    int ls = kMainSymbols + l.symbol;
    out.put((uint32_t{codes[ls]} << l.extra_bits) | l.extra, len[ls] + l.extra_bits);
  }
  // End-of-block marker: distance 64,001 and the cheapest length code.
  out.put(codes[kEndOfBlockSymbol], len[kEndOfBlockSymbol]);
  out.put(kEndOfBlockExtra, kMaxDistanceExtraBits);
  // Chosen by the plan's final lengths, so it may differ from the symbol counted for the marker
  // but is never longer. That count also ensures that a length code exists, without which the
  // index would stay -1.
  int eob_length = -1;
  for (int k = 0; k < kMatchLengthSymbols; ++k) {
    int l = len[kMainSymbols + k];
    if (l != 0 && (eob_length < 0 || l < len[kMainSymbols + eob_length])) eob_length = k;
  }
  out.put(codes[kMainSymbols + eob_length], len[kMainSymbols + eob_length]);
}

}  // namespace kx7::enc
