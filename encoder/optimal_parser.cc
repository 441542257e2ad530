// Near-optimal parsing (levels 8 and 9): a binary-tree match finder collects the
// match candidates of every position once; a forward dynamic programme then
// finds the cheapest path through each block under the bit costs of the
// codes from the previous pass, and the passes repeat while they gain.
#include <algorithm>
#include <limits>
#include <vector>

#include "encoder/match_util.h"
#include "encoder/stretch.h"

namespace kx7::enc {

namespace {

constexpr uint32_t kNice = 258;  // tree comparisons stop here; longer ones are extended
constexpr int kHashBits = 16;
constexpr uint32_t kUnused = 15;  // bits assumed for a symbol the codes leave out
// Candidates kept per stretch byte, on average, before only the longest of
// each position is kept: bounds the table whatever the input (text gives
// about 1.7 per byte).
constexpr size_t kCandidatesPerByte = 2;

struct Candidate {
  uint16_t length;  // up to 35,482
  uint16_t distance;
};

// Binary trees of the strings starting at each window position, one tree per
// 3-byte hash; a node's two children are kept per position modulo 65,536.
class MatchTree {
 public:
  MatchTree(const uint8_t* data, uint32_t depth)
      : data_(data),
        depth_(depth),
        head_(size_t{1} << kHashBits, 0),
        left_(kWindowSize, 0),
        right_(kWindowSize, 0) {}

  // Inserts `pos` and appends to `out` the matches found, by increasing
  // length (each the nearest seen for its length), up to `limit`.
  void update(size_t pos, uint32_t limit, std::vector<Candidate>* out) {
    const uint32_t mask = kWindowSize - 1;
    uint32_t h = hash3(data_ + pos, kHashBits);
    uint32_t cur = head_[h];
    head_[h] = static_cast<uint32_t>(pos + 1);
    uint32_t* smaller = &left_[pos & mask];
    uint32_t* larger = &right_[pos & mask];
    uint32_t len_smaller = 0, len_larger = 0;
    uint32_t best = 2;
    uint32_t depth = depth_;
    const uint8_t* p = data_ + pos;
    for (;;) {
      if (cur == 0 || depth-- == 0) break;
      size_t c = cur - 1;
      size_t dist = pos - c;
      if (dist > kMaxDistance) break;
      uint32_t len = std::min(len_smaller, len_larger);
      len += common_length(data_ + c + len, p + len, limit - len);
      if (len > best && dist != kEndOfBlockDistance) {
        best = len;
        if (out) out->push_back({static_cast<uint16_t>(len), static_cast<uint16_t>(dist)});
      }
      if (len >= limit) {
        // Equal up to the limit: the old node is replaced by the new one.
        *smaller = left_[c & mask];
        *larger = right_[c & mask];
        return;
      }
      if (data_[c + len] < p[len]) {
        *smaller = cur;
        smaller = &right_[c & mask];
        cur = *smaller;
        len_smaller = len;
      } else {
        *larger = cur;
        larger = &left_[c & mask];
        cur = *larger;
        len_larger = len;
      }
    }
    *smaller = 0;
    *larger = 0;
  }

 private:
  const uint8_t* data_;
  uint32_t depth_;
  std::vector<uint32_t> head_;
  std::vector<uint32_t> left_;
  std::vector<uint32_t> right_;
};

// Candidates of every position of the stretch (relative to its start).
struct MatchTable {
  std::vector<uint32_t> first;  // first[i]..first[i+1]: candidates of i
  std::vector<Candidate> all;
};

MatchTable find_matches(const Stretch& s, uint32_t depth) {
  MatchTable t;
  MatchTree tree(s.data, depth);
  const size_t end = s.prefix + s.length;
  for (size_t p = s.prefix > kMaxDistance ? s.prefix - kMaxDistance : 0; p < s.prefix; ++p) {
    if (p + kMinMatch > end) break;
    tree.update(p, std::min<uint32_t>(kNice, static_cast<uint32_t>(end - p)), nullptr);
  }
  t.first.assign(s.length + 1, 0);
  const size_t soft_cap = kCandidatesPerByte * s.length;
  t.all.reserve(s.length);
  size_t skip_to = 0;
  const uint64_t vbase = s.virtual_start - s.prefix;
  for (size_t i = 0; i < s.length; ++i) {
    t.first[i] = static_cast<uint32_t>(t.all.size());
    size_t pos = s.prefix + i;
    uint32_t avail = static_cast<uint32_t>(std::min<size_t>(end - pos, kMaxMatch));
    uint32_t limit = std::min(avail, window_length_limit(vbase + pos));
    if (limit < kMinMatch) continue;
    uint32_t tree_limit = std::min(limit, kNice);
    if (i < skip_to) {
      tree.update(pos, tree_limit, nullptr);
      continue;
    }
    size_t before = t.all.size();
    tree.update(pos, tree_limit, &t.all);
    if (t.all.size() > before) {
      Candidate& longest = t.all.back();
      if (longest.length >= tree_limit && tree_limit < limit) {
        longest.length = static_cast<uint16_t>(
            longest.length + common_length(s.data + pos - longest.distance + longest.length,
                                           s.data + pos + longest.length, limit - longest.length));
      }
      // Inside a long match only the tree is kept up to date.
      if (longest.length >= kNice) skip_to = i + longest.length;
      if (t.all.size() > soft_cap) {
        t.all[before] = t.all.back();
        t.all.resize(before + 1);
      }
    }
  }
  t.first[s.length] = static_cast<uint32_t>(t.all.size());
  return t;
}

struct CostModel {
  uint32_t literal[kLiteralSymbols];
  uint32_t distance[kDistanceClasses];  // code plus extra bits
  std::vector<uint32_t> length;         // per match length, code plus extra bits

  explicit CostModel(const CodeLengths& l) : length(kNice + 1, 0) {
    auto bits = [&](int s) -> uint32_t { return l.length[s] ? l.length[s] : kUnused; };
    for (int s = 0; s < kLiteralSymbols; ++s) literal[s] = bits(s);
    for (int s = kLiteralSymbols; s < kMainSymbols; ++s)
      distance[s - kLiteralSymbols] = bits(s) + static_cast<uint32_t>(distance_extra_bits(s));
    for (uint32_t n = kMinMatch; n <= kNice; ++n) length[n] = length_cost(l, n);
  }

  uint32_t length_bits(uint32_t n, const CodeLengths& l) const {
    return n <= kNice ? length[n] : length_cost(l, n);
  }
  uint32_t distance_bits(uint32_t d) const {
    return distance[distance_code(d).symbol - kLiteralSymbols];
  }

 private:
  static uint32_t length_cost(const CodeLengths& l, uint32_t n) {
    SymbolCode c = length_code(n);
    const uint8_t code_length = l.length[kMainSymbols + c.symbol];
    uint32_t code = code_length != 0 ? code_length : kUnused;
    return code + c.extra_bits;
  }
};

// The cheapest tokens for bytes [from, to) of the stretch under `lengths`.
void cheapest_path(const Stretch& s, const MatchTable& m, size_t from, size_t to,
                   const CodeLengths& lengths, std::vector<Token>* out) {
  const CostModel model(lengths);
  const size_t n = to - from;
  std::vector<uint32_t> cost(n + 1, std::numeric_limits<uint32_t>::max());
  std::vector<Token> step(n + 1);  // the token that reaches each position
  cost[0] = 0;
  const uint8_t* bytes = s.data + s.prefix;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t here = cost[i];
    const size_t at = from + i;
    uint32_t c = here + model.literal[bytes[at]];
    if (c < cost[i + 1]) {
      cost[i + 1] = c;
      step[i + 1] = {bytes[at], 0};
    }
    const size_t room = n - i;
    uint32_t shorter = kMinMatch - 1;
    for (uint32_t k = m.first[at]; k < m.first[at + 1]; ++k) {
      const Candidate cand = m.all[k];
      const uint32_t dbits = here + model.distance_bits(cand.distance);
      uint32_t longest = static_cast<uint32_t>(std::min<size_t>(cand.length, room));
      uint32_t stop = std::min(longest, kNice);
      for (uint32_t len = shorter + 1; len <= stop; ++len) {
        uint32_t total = dbits + model.length[len];
        if (total < cost[i + len]) {
          cost[i + len] = total;
          step[i + len] = {static_cast<uint16_t>(len), static_cast<uint16_t>(cand.distance)};
        }
      }
      if (longest > kNice) {
        uint32_t total = dbits + model.length_bits(longest, lengths);
        if (total < cost[i + longest]) {
          cost[i + longest] = total;
          step[i + longest] = {static_cast<uint16_t>(longest),
                               static_cast<uint16_t>(cand.distance)};
        }
      }
      shorter = std::max(shorter, stop);
      if (longest >= room) break;
    }
  }
  std::vector<Token> reversed;
  for (size_t j = n; j > 0;) {
    Token t = step[j];
    reversed.push_back(t);
    j -= t.distance == 0 ? 1 : t.value;
  }
  out->insert(out->end(), reversed.rbegin(), reversed.rend());
}

uint64_t token_bytes(const Token& t) { return t.distance == 0 ? 1 : t.value; }

uint64_t block_cost(const std::vector<Token>& tokens) {
  Counts counts = count_symbols(tokens.data(), tokens.size());
  // Measured against empty previous lengths: the header is not free.
  static const CodeLengths kNone{};
  return plan_bits(plan_block(counts, kNone), extra_bits(tokens.data(), tokens.size()));
}

}  // namespace

ParsedStretch parse_optimal(const Stretch& s, const LevelSettings& level) {
  ParsedStretch result;
  if (s.length == 0) return result;
  const MatchTable matches = find_matches(s, level.tree_depth);

  std::vector<Token> tokens;
  cheapest_path(s, matches, 0, s.length, kDefaultLengths, &tokens);

  // Split, then re-parse each block under its own codes; again each round.
  std::vector<BlockSpan> spans;
  for (int round = 0; round < level.rounds; ++round) {
    std::vector<BlockSpan> split = split_recursive(tokens, level.split_unit);
    std::vector<Token> all;
    spans.clear();
    size_t from = 0;
    for (const BlockSpan& b : split) {
      std::vector<Token> best(tokens.begin() + b.begin, tokens.begin() + b.end);
      size_t to = from;
      for (const Token& t : best) to += token_bytes(t);
      uint64_t best_cost = block_cost(best);
      for (int pass = 0; pass < level.passes; ++pass) {
        Counts counts = count_symbols(best.data(), best.size());
        std::vector<Token> next;
        cheapest_path(s, matches, from, to, lengths_for(counts), &next);
        uint64_t c = block_cost(next);
        if (c >= best_cost) break;
        best_cost = c;
        best.swap(next);
      }
      spans.push_back(
          {all.size(), all.size() + best.size(), count_symbols(best.data(), best.size())});
      all.insert(all.end(), best.begin(), best.end());
      from = to;
    }
    tokens.swap(all);
  }
  result.tokens = std::move(tokens);
  result.blocks = std::move(spans);
  return result;
}

}  // namespace kx7::enc
