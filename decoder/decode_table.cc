/*
 * Expands code lengths into a flat look-up table. A code of length L owns 8192 >> L consecutive
 * entries, one for each look-ahead value that begins with it, laid down by length and then by
 * symbol. Overfull lengths are rejected before either array is written.
 */
#include "decoder/decode_table.h"

#include <cstring>

#include "common/fatal.h"
#include "common/messages.h"

namespace kx7 {
namespace {

struct Node {
  uint16_t symbol;
  int16_t next;  // -1: end of list
};
static_assert(kMainSymbols * sizeof(Node) == kNodeAreaBytes && kNodeAreaBytes == 1264);

// Four entries per store where the span allows (spans are powers of two).
void fill_symbol(uint16_t* to, uint32_t span, uint16_t symbol) {
  if (span >= 4) {
    // The product repeats the symbol in all four 16-bit lanes: 0x0041 gives 0x0041004100410041.
    const uint64_t four = 0x0001000100010001ull * symbol;
    for (uint32_t k = 0; k < span; k += 4) std::memcpy(to + k, &four, sizeof four);
  } else {
    for (uint32_t k = 0; k < span; ++k) to[k] = symbol;
  }
}

}  // namespace

void build_decode_table(uint16_t n, const uint8_t* lengths, uint16_t* entry_symbol,
                        uint8_t* entry_length) {
  uint32_t filled = 0;
  for (uint16_t s = 0; s < n; ++s) {
    if (lengths[s] != 0) filled += kTableEntries >> lengths[s];
  }
  // Lengths 1, 2, 2 fill 4096 + 2048 + 2048 = 8192 entries, exactly full. This check also keeps
  // the fill below within both arrays.
  if (filled > kTableEntries) FatalError(kExitDamaged, kMsgDamaged);

  // Symbols linked into one list per length, each in ascending order: the
  // canonical order without sorting.
  auto* nodes = static_cast<Node*>(checked_alloc(kNodeAreaBytes));
  int16_t heads[kMaxCodeLength + 1];
  for (int16_t& head : heads) head = -1;
  int16_t taken = 0;
  // Each symbol is pushed at the head of its list, so walking downwards leaves the lists
  // ascending.
  for (int s = n - 1; s >= 0; --s) {
    uint8_t length = lengths[s];
    if (length == 0) continue;
    nodes[taken] = {static_cast<uint16_t>(s), heads[length]};
    heads[length] = taken++;
  }

  uint32_t p = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    uint32_t span = kTableEntries >> length;
    for (int16_t i = heads[length]; i != -1; i = nodes[i].next) {
      fill_symbol(entry_symbol + p, span, nodes[i].symbol);
      std::memset(entry_length + p, static_cast<int>(length), span);
      p += span;
    }
  }
  for (uint32_t e = p; e < kTableEntries; ++e) entry_symbol[e] = kUncoveredSymbol;
  std::memset(entry_length + p, 0, kTableEntries - p);
  checked_free(nodes);
}

}  // namespace kx7
