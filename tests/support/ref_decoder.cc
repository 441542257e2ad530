/*
 * Decodes a whole stream with plain bit-by-bit reads and full-size look-up tables. Each block
 * first gives its code lengths, either the defaults or changes against the block before, from
 * which the main and the length tables are built. Symbols then add literals or matches to the
 * output until the end distance appears. A broken rule throws Damage, which ref_decode catches, so
 * the output up to that point stays in the result.
 */
#include "tests/support/ref_decoder.h"

#include <array>

namespace kx7::test {

namespace {

struct Damage {
  std::string what;
};

class Bits {
 public:
  explicit Bits(const std::vector<uint8_t>& s) : s_(s) {}

  // Bits are taken from 16-bit little-endian words, highest bit first: bit 0 is the top bit of
  // byte 1, and bit 8 the top bit of byte 0.
  uint32_t bit_at(uint64_t i) const {
    uint64_t word = i / 16;
    if (2 * word >= s_.size()) return 0;  // past the end: zero
    uint32_t lo = s_[2 * word];
    uint32_t hi = 2 * word + 1 < s_.size() ? s_[2 * word + 1] : 0;
    uint32_t w = lo | (hi << 8);
    return (w >> (15 - i % 16)) & 1;
  }
  // May look past the end, where bits read as zero, so a short code in the last bits can still be
  // found. Only consume checks the limit.
  uint32_t peek13() const {
    uint32_t v = 0;
    for (int k = 0; k < 13; ++k) v = (v << 1) | bit_at(pos_ + k);
    return v;
  }
  void consume(int n) {
    pos_ += n;
    if (pos_ > 8 * s_.size()) throw Damage{"bits consumed past the end of the data"};
  }
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 1) | bit_at(pos_ + k);
    consume(n);
    return v;
  }
  uint64_t position() const { return pos_; }

 private:
  const std::vector<uint8_t>& s_;
  uint64_t pos_ = 0;
};

struct Table {
  std::array<uint16_t, 8192> symbol{};
  std::array<uint8_t, 8192> length{};  // 0: not covered by the code
};

// Hands out table ranges by rising length, then by symbol. Lengths {1, 2, 2} give symbol 0 the
// entries 0-4095, symbol 1 4096-6143 and symbol 2 6144-8191. Length 0 means no code, and an
// incomplete code leaves entries of length 0 that decode rejects.
Table build_table(const uint8_t* lengths, int n) {
  Table t;
  uint32_t p = 0;
  for (int len = 1; len <= 13; ++len) {
    for (int s = 0; s < n; ++s) {
      if (lengths[s] != len) continue;
      uint32_t span = 1u << (13 - len);
      if (p + span > 8192) throw Damage{"over-subscribed code"};
      for (uint32_t k = 0; k < span; ++k) {
        t.symbol[p + k] = static_cast<uint16_t>(s);
        t.length[p + k] = static_cast<uint8_t>(len);
      }
      p += span;
    }
  }
  return t;
}

int decode(Bits& in, const Table& t) {
  uint32_t w = in.peek13();
  if (t.length[w] == 0) throw Damage{"look-up of an entry the code does not cover"};
  in.consume(t.length[w]);
  return t.symbol[w];
}

// Entries 0-315 belong to the main code and 316-343 to the match length code.
std::array<uint8_t, 344> default_lengths() {
  std::array<uint8_t, 344> l{};
  for (int s = 0; s < 344; ++s) {
    if (s < 32)
      l[s] = (s == 10 || s == 12) ? 7 : 9;
    else if (s == 32 || s == 46 || s == 58 || s == 92)
      l[s] = 7;
    else if (s < 128)
      l[s] = 8;
    else if (s < 256)
      l[s] = 10;
    else if (s < 272)
      l[s] = 6;
    else if (s < 284)
      l[s] = 7;
    else if (s < 290)
      l[s] = 8;
    else if (s < 300)
      l[s] = 9;
    else if (s < 316)
      l[s] = 10;
    else if (s < 325)
      l[s] = 4;
    else if (s < 334)
      l[s] = 5;
    else
      l[s] = 6;
  }
  return l;
}

// Written out here from the rule, independently of the encoder's copy.
std::array<std::array<uint8_t, 14>, 14> delta_table() {
  std::array<std::array<uint8_t, 14>, 14> t{};
  for (int p = 0; p < 14; ++p) {
    int c = p == 0 ? 14 : p;
    // Lists the lengths by distance from the previous one, the smaller first, with 14 standing for
    // 0. For a previous length of 5 the order is 5, 4, 6, 3, 7, 2, 8, 1, 9 and up to 13, then 0.
    // Value 0 thus means unchanged.
    std::vector<int> order{c};
    for (int d = 1; d < 14; ++d) {
      if (c - d >= 1) order.push_back(c - d);
      if (c + d <= 14) order.push_back(c + d);
    }
    for (int v = 0; v < 14; ++v) t[p][v] = static_cast<uint8_t>(order[v] == 14 ? 0 : order[v]);
  }
  return t;
}

}  // namespace

RefResult ref_decode(const std::vector<uint8_t>& stream, bool record_matches) {
  RefResult r;
  Bits in(stream);
  auto previous = default_lengths();
  const auto delta = delta_table();
  std::vector<uint8_t>& out = r.output;
  try {
    while (in.get(1) == 1) {
      RefBlock info;
      std::array<uint8_t, 344> lengths{};
      if (in.get(1) == 0) {
        info.default_lengths = true;
        lengths = default_lengths();
      } else {
        int f = static_cast<int>(in.get(2));
        info.group_flags = f;
        uint8_t pre[15];
        for (int k = 0; k < 15; ++k) pre[k] = static_cast<uint8_t>(in.get(3));
        Table pt = build_table(pre, 15);
        // Without the first group only 4 of its 32 symbols are sent, and without the second none
        // of its 128. With neither, 188 values remain: 4 + 96 + 88.
        size_t count = 344 - ((f & 1) ? 0 : 28) - ((f & 2) ? 0 : 128);
        std::vector<uint8_t> values;
        int last = 0;
        while (values.size() < count) {
          int s = decode(in, pt);
          if (s < 14) {
            values.push_back(static_cast<uint8_t>(s));
            last = s;
          } else {
            info.run_used = true;
            // The repeat count is a second symbol of the same code, giving 5 to 19 copies of the
            // last plain value, or of 0 if there was none. The loop cuts a run at count.
            int rep = decode(in, pt) + 5;
            for (int k = 0; k < rep && values.size() < count; ++k)
              values.push_back(static_cast<uint8_t>(last));
          }
        }
        std::vector<int> sent;
        if (f & 1)
          for (int s = 0; s < 32; ++s) sent.push_back(s);
        else
          sent.insert(sent.end(), {9, 10, 12, 13});
        for (int s = 32; s < 128; ++s) sent.push_back(s);
        if (f & 2)
          for (int s = 128; s < 256; ++s) sent.push_back(s);
        for (int s = 256; s < 344; ++s) sent.push_back(s);
        for (size_t k = 0; k < sent.size(); ++k) {
          if (values[k] > 13) throw Damage{"value out of range"};
          // Symbols that were not sent keep length 0 and so have no code in this block.
          lengths[sent[k]] = delta[previous[sent[k]]][values[k]];
        }
      }
      // Also needed after a default block, since the next block's changes refer to the lengths
      // used last.
      previous = lengths;
      r.blocks.push_back(info);
      Table main = build_table(lengths.data(), 316);
      Table len = build_table(lengths.data() + 316, 28);
      for (;;) {
        int s = decode(in, main);
        if (s < 256) {
          out.push_back(static_cast<uint8_t>(s));
          continue;
        }
        // Four groups of 15 symbols, each with 4 more extra bits than the one before. Symbol 271
        // gives g = 1 and k = 1, so the distance is 16 plus 4 bits: 16 to 31.
        int g = (s - 256) / 15;
        uint32_t k = static_cast<uint32_t>(s - 256 - 15 * g + 1);
        uint32_t d = (k << (4 * g)) + (g ? in.get(4 * g) : 0);
        int m = decode(in, len);
        // Tested after the length symbol, because the end mark carries one too, but before any
        // extra length bits are read.
        if (d == 64001) break;
        uint32_t n;
        // Each range starts where the previous one stops: m = 7 gives 10, m = 8 gives 11 or 12,
        // and m = 24 covers 91 to 154. The last range reaches 2715 + 32767.
        if (m < 8)
          n = m + 3;
        else if (m < 16)
          n = 11 + 2 * (m - 8) + in.get(1);
        else if (m < 24)
          n = 27 + 8 * (m - 16) + in.get(3);
        else if (m == 24)
          n = 91 + in.get(6);
        else if (m == 25)
          n = 155 + in.get(9);
        else if (m == 26)
          n = 667 + in.get(11);
        else {
          uint32_t hi = in.get(13);
          n = 2715 + hi * 4 + in.get(2);
        }
        uint64_t pos = out.size();
        // Output starts at 512 in a 64 KiB window, so the position wraps there.
        uint32_t write_pos = static_cast<uint32_t>((512 + pos) & 0xFFFF);
        if ((write_pos & 0x7FFF) + n >= 65536) throw Damage{"match breaks the window rule"};
        if (d > pos + 512) throw Damage{"match reaches before the zero preset"};
        if (record_matches) r.matches.push_back({pos, d, n});
        // Copying byte by byte matters when d is less than n: with d = 1 the last byte repeats n
        // times. Sources before the output read as zero.
        for (uint32_t j = 0; j < n; ++j) {
          int64_t src = static_cast<int64_t>(out.size()) - d;
          out.push_back(src < 0 ? 0 : out[static_cast<size_t>(src)]);
        }
      }
    }
    // The decoder's reader runs ahead of the last bit it uses: it holds the
    // word with the next unread bit after a 13-bit look-ahead.
    uint64_t words_needed = (in.position() + 13) / 16 + 1;
    // At bit position 2 one word is enough, while position 3 already needs two, that is 4 bytes.
    if (2 * words_needed > stream.size()) throw Damage{"stream too short for the read-ahead"};
    r.ok = true;
  } catch (const Damage& d) {
    r.error = d.what;
  }
  return r;
}

}  // namespace kx7::test
