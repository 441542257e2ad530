// Greedy and lazy parsing over hash chains (levels 1 to 7).
#include <algorithm>
#include <climits>
#include <vector>

#include "encoder/match_util.h"
#include "encoder/stretch.h"

namespace kx7::enc {

namespace {

struct Match {
  uint32_t length = 0;
  uint32_t distance = 0;
};

// What a match is worth against literals, in bits, roughly: each byte it
// covers saves about kByteBits, and each digit of the distance costs its four
// extra bits. Near matches are cheap in this format, so a slightly shorter
// near match often beats a longer far one.
constexpr int kByteBits = 6;
inline int score(uint32_t length, uint32_t distance) {
  return static_cast<int>(length) * kByteBits - static_cast<int>(distance_extra(distance));
}
inline int score(const Match& m) { return score(m.length, m.distance); }
// A match a position later, of at least the same length, is taken instead
// only when it scores more than this above: the literal in front costs too.
constexpr int kLazyMargin = 2;
// Below this a match costs more than its literals (a 3-byte match from
// beyond 4,095 bytes back).
constexpr int kMinScore = 7;

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

class MatchFinder {
 public:
  MatchFinder(const Stretch& s, const LevelSettings& cfg)
      : data_(s.data),
        end_(s.prefix + s.length),
        vbase_(s.virtual_start - s.prefix),
        cfg_(cfg),
        head_(size_t{1} << cfg.hash_bits, 0),
        near3_(cfg.near3_bits ? size_t{1} << cfg.near3_bits : 0, 0),
        prev_(kWindowSize, 0) {}

  void insert(size_t pos) {
    if (pos + 4 > end_) return;
    link(pos);
    if (!near3_.empty())
      near3_[hash3(data_ + pos, cfg_.near3_bits)] = static_cast<uint32_t>(pos + 1);
  }

  // Inserts `pos` and returns the match of the best score among those longer
  // than `min_better` - 1 in the `chain` nearest candidates.
  Match insert_find(size_t pos, uint32_t chain, uint32_t min_better) {
    Match best;
    if (pos + 4 > end_) return best;
    const uint32_t head = link(pos);
    if (pos + 5 <= end_) __builtin_prefetch(&head_[hash(pos + 1)]);
    uint32_t limit = window_length_limit(vbase_ + pos);
    if (end_ - pos < limit) limit = static_cast<uint32_t>(end_ - pos);
    const uint32_t nice = std::min(cfg_.nice_length, limit);
    uint32_t best_len = min_better > 2 ? min_better - 1 : 2;
    if (best_len >= limit) return best;
    const uint8_t* cur = data_ + pos;
    int best_score = INT_MIN;
    if (!near3_.empty()) {
      // The nearest earlier position with the same three bytes.
      uint32_t& slot = near3_[hash3(cur, cfg_.near3_bits)];
      const size_t c3 = slot;
      slot = static_cast<uint32_t>(pos + 1);
      if (best_len < 3 && c3 != 0 && pos + 1 - c3 <= kMaxDistance) {
        const uint8_t* q = data_ + c3 - 1;
        const uint32_t dist = static_cast<uint32_t>(pos + 1 - c3);
        if (q[0] == cur[0] && q[1] == cur[1] && q[2] == cur[2] && dist != kEndOfBlockDistance &&
            score(3, dist) >= kMinScore) {
          best = {3, dist};
          best_score = score(best);
        }
      }
    }
    if (head == 0 || limit < 4) return best;
    const uint32_t first = load32(cur);
    size_t c = head - 1;
    while (true) {
      const size_t dist = pos - c;
      if (dist > kMaxDistance) break;
      // Bytes best_len - 3 .. best_len first: a candidate must beat best_len.
      const uint32_t tail = best_len >= 3 ? best_len - 3 : 0;
      const uint8_t* q = data_ + c;
      if (load32(q + tail) == load32(cur + tail) && load32(q) == first &&
          dist != kEndOfBlockDistance) {
        const uint32_t len = 4 + common_length(cur + 4, q + 4, limit - 4);
        if (len > best_len) {
          best_len = len;
          const int sc = score(len, static_cast<uint32_t>(dist));
          if (sc > best_score) {
            best = {len, static_cast<uint32_t>(dist)};
            best_score = sc;
          }
          if (len >= nice) break;
        }
      }
      if (--chain == 0) break;
      const uint16_t step = prev_[c & (kWindowSize - 1)];
      if (step == 0) break;
      c -= step;
    }
    if (best.length != 0 && best_score < kMinScore) best = {};
    return best;
  }

 private:
  uint32_t hash(size_t pos) const { return hash4(data_ + pos, cfg_.hash_bits); }

  // Puts `pos` at the head of its chain; returns the old head (plus one).
  // A link is the distance to the next older position, 0 at the chain's end
  // or where it would leave the window.
  uint32_t link(size_t pos) {
    uint32_t& slot = head_[hash(pos)];
    const uint32_t head = slot;
    const size_t d = pos + 1 - head;
    prev_[pos & (kWindowSize - 1)] = head != 0 && d <= kMaxDistance ? static_cast<uint16_t>(d) : 0;
    slot = static_cast<uint32_t>(pos + 1);
    return head;
  }

  const uint8_t* data_;
  size_t end_;
  uint64_t vbase_;
  LevelSettings cfg_;
  std::vector<uint32_t> head_;   // per hash of 4 bytes: newest position plus one
  std::vector<uint32_t> near3_;  // per hash of 3 bytes: newest position plus one
  std::vector<uint16_t> prev_;   // per window slot: distance to the next older
};

void push_literal(std::vector<Token>& out, uint8_t byte) { out.push_back({byte, 0}); }
void push_match(std::vector<Token>& out, const Match& m) {
  out.push_back({static_cast<uint16_t>(m.length), static_cast<uint16_t>(m.distance)});
}

}  // namespace

std::vector<Token> parse_chained(const Stretch& s, const LevelSettings& cfg) {
  MatchFinder finder(s, cfg);
  const size_t begin = s.prefix;
  const size_t end = s.prefix + s.length;
  for (size_t p = s.prefix > kMaxDistance ? s.prefix - kMaxDistance : 0; p < begin; ++p)
    finder.insert(p);

  std::vector<Token> out;
  out.reserve(s.length / 3 + 16);
  if (cfg.parse == Parse::greedy) {
    size_t i = begin;
    while (i < end) {
      Match m = finder.insert_find(i, cfg.max_chain, 0);
      if (m.length >= kMinMatch) {
        push_match(out, m);
        if (m.length <= cfg.insert_limit)
          for (size_t p = i + 1; p < i + m.length; ++p) finder.insert(p);
        i += m.length;
      } else {
        push_literal(out, s.data[i]);
        ++i;
      }
    }
    return out;
  }

  // Lazy: the match at i is taken only if i + 1 (and, looking two ahead,
  // i + 2) has no better one; a better one there makes i a literal.
  size_t inserted = begin;  // positions below this are in the chains
  auto find = [&](size_t p, uint32_t depth, uint32_t min_better) {
    inserted = p + 1;
    return finder.insert_find(p, depth, min_better);
  };
  size_t i = begin;
  Match m = find(i, cfg.max_chain, 0);
  while (i < end) {
    if (m.length < kMinMatch) {
      push_literal(out, s.data[i]);
      if (++i < end) m = find(i, cfg.max_chain, 0);
      continue;
    }
    if (m.length < cfg.lazy_length && i + 1 < end) {
      const uint32_t depth =
          m.length >= cfg.good_length ? std::max(1u, cfg.max_chain / 4) : cfg.max_chain;
      Match next = find(i + 1, depth, m.length);
      if (next.length != 0 && score(next) > score(m) + kLazyMargin) {
        push_literal(out, s.data[i]);
        ++i;
        m = next;
        continue;
      }
      if (cfg.lookahead > 1 && i + 2 < end) {
        next = find(i + 2, depth, m.length + 2);
        if (next.length != 0 && score(next) > score(m) + kByteBits) {
          push_literal(out, s.data[i]);
          push_literal(out, s.data[i + 1]);
          i += 2;
          m = next;
          continue;
        }
      }
    }
    push_match(out, m);
    const size_t stop = i + m.length;
    for (size_t p = inserted; p < stop; ++p) finder.insert(p);
    i = stop;
    if (i < end) m = find(i, cfg.max_chain, 0);
  }
  return out;
}

}  // namespace kx7::enc
