// Greedy and lazy parsing over hash chains (levels 1 to 7).
#include <algorithm>
#include <vector>

#include "encoder/match_util.h"
#include "encoder/stretch.h"

namespace kx7::enc {

namespace {

struct Match {
  uint32_t length = 0;
  uint32_t distance = 0;
};

class HashChain {
 public:
  HashChain(const Stretch& s, const LevelSettings& cfg)
      : data_(s.data),
        end_(s.prefix + s.length),
        vbase_(s.virtual_start - s.prefix),
        cfg_(cfg),
        bits_(cfg.hash_bits),
        head_(size_t{1} << bits_, 0),
        prev_(kWindowSize, 0) {}

  // Positions are stored plus one so that 0 means none.
  void insert(size_t pos) {
    if (pos + 4 > end_) return;
    uint32_t h = hash(pos);
    prev_[pos & (kWindowSize - 1)] = head_[h];
    head_[h] = static_cast<uint32_t>(pos + 1);
  }

  // Inserts `pos` and returns the longest match (longer than
  // `min_better` - 1) among the `chain` nearest candidates.
  Match insert_find(size_t pos, uint32_t chain, uint32_t min_better) {
    Match best;
    if (pos + 4 > end_) return best;
    const uint32_t h = hash(pos);
    uint32_t cand = head_[h];
    prev_[pos & (kWindowSize - 1)] = cand;
    head_[h] = static_cast<uint32_t>(pos + 1);
    uint32_t limit = window_length_limit(vbase_ + pos);
    size_t avail = end_ - pos;
    if (avail < limit) limit = static_cast<uint32_t>(avail);
    uint32_t nice = std::min(cfg_.nice_length, limit);
    uint32_t best_len = min_better > 2 ? min_better - 1 : 2;
    if (best_len >= limit) return best;
    const uint8_t* cur = data_ + pos;
    while (cand != 0 && chain-- != 0) {
      size_t c = cand - 1;
      size_t dist = pos - c;
      if (dist > kMaxDistance) break;
      if (dist != kEndOfBlockDistance && cur[best_len] == data_[c + best_len] &&
          cur[0] == data_[c]) {
        uint32_t len = common_length(cur, data_ + c, limit);
        if (len > best_len) {
          best_len = len;
          best = {len, static_cast<uint32_t>(dist)};
          if (len >= nice) break;
        }
      }
      cand = prev_[c & (kWindowSize - 1)];
      // An older entry in the slot means the chain left the window.
      if (cand != 0 && cand - 1 >= c) break;
    }
    // Short matches far back cost more than the literals they replace.
    if (best.length == 3 && best.distance > 4096) best = {};
    return best;
  }

 private:
  uint32_t hash(size_t pos) const { return hash4(data_ + pos, bits_); }

  const uint8_t* data_;
  size_t end_;
  uint64_t vbase_;
  LevelSettings cfg_;
  int bits_;
  std::vector<uint32_t> head_;
  std::vector<uint32_t> prev_;
};

void push_literal(std::vector<Token>& out, uint8_t byte) { out.push_back({byte, 0}); }
void push_match(std::vector<Token>& out, const Match& m) {
  out.push_back({static_cast<uint16_t>(m.length), static_cast<uint16_t>(m.distance)});
}

}  // namespace

std::vector<Token> parse_chained(const Stretch& s, const LevelSettings& cfg) {
  HashChain chain(s, cfg);
  const size_t begin = s.prefix;
  const size_t end = s.prefix + s.length;
  for (size_t p = s.prefix > kMaxDistance ? s.prefix - kMaxDistance : 0; p < begin; ++p)
    chain.insert(p);

  std::vector<Token> out;
  out.reserve(s.length / 3 + 16);
  if (cfg.parse == Parse::greedy) {
    size_t i = begin;
    while (i < end) {
      Match m = chain.insert_find(i, cfg.max_chain, 0);
      if (m.length >= kMinMatch) {
        push_match(out, m);
        if (m.length <= cfg.insert_limit)
          for (size_t p = i + 1; p < i + m.length; ++p) chain.insert(p);
        i += m.length;
      } else {
        push_literal(out, s.data[i]);
        ++i;
      }
    }
    return out;
  }

  // Lazy: a match found at i - 1 is taken only if i has no longer one.
  Match prev;
  bool pending = false;
  size_t i = begin;
  while (i < end) {
    Match cur;
    if (!pending || prev.length < cfg.lazy_length) {
      uint32_t depth =
          pending && prev.length >= cfg.good_length ? cfg.max_chain / 4 : cfg.max_chain;
      cur = chain.insert_find(i, depth, pending ? prev.length + 1 : 0);
    } else {
      chain.insert(i);
    }
    if (pending) {
      if (prev.length >= kMinMatch && prev.length >= cur.length) {
        push_match(out, prev);
        size_t stop = i - 1 + prev.length;
        for (size_t p = i + 1; p < stop; ++p) chain.insert(p);
        i = stop;
        pending = false;
        continue;
      }
      push_literal(out, s.data[i - 1]);
    }
    prev = cur;
    pending = true;
    ++i;
  }
  if (pending) {
    if (prev.length >= kMinMatch)
      push_match(out, prev);
    else
      push_literal(out, s.data[i - 1]);
  }
  return out;
}

}  // namespace kx7::enc
