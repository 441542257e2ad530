// Length-limited prefix codes: optimal code lengths under a maximum length
// (package-merge) and the canonical codes of a set of lengths.
#pragma once

#include <cstdint>

namespace kx7::enc {

// Fills lengths[0..n) with the code lengths that minimise sum freq * length
// among prefix codes whose lengths are at most `limit`. Unused symbols get 0;
// a lone used symbol gets length 1. Requires n <= 2^limit. Deterministic:
// ties are broken by symbol number.
void limited_code_lengths(const uint32_t* freq, int n, int limit, uint8_t* lengths);

// Canonical codes: by increasing length, within a length by increasing
// symbol, each the next binary number after the previous one. codes[s] holds
// the code right-aligned, to be sent most significant bit first.
void canonical_codes(const uint8_t* lengths, int n, uint16_t* codes);

}  // namespace kx7::enc
