// Parsing one stretch of input into blocks of tokens. A stretch is coded on
// its own, primed with the bytes before it, so that stretches can be parsed
// in parallel and the result never depends on how they were scheduled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/block_coder.h"

namespace kx7::enc {

struct Stretch {
  const uint8_t* data;    // data[0..prefix) is history, then the bytes to code
  size_t prefix;          // at most 65,536
  size_t length;          // bytes to code
  uint64_t virtual_start; // window position (unwrapped) of data[prefix]
};

// The stretch as blocks of tokens, in order.
std::vector<std::vector<Token>> parse_stretch(const Stretch& s, int level);

// Parses with hash chains: greedy (level 1) or lazy (level 6).
std::vector<Token> parse_chained(const Stretch& s, int level);
// Near-optimal parse (level 9), already split into blocks.
std::vector<std::vector<Token>> parse_optimal(const Stretch& s);

// Splits tokens where the statistics change: units of `unit` tokens are
// merged while one block codes smaller than two.
std::vector<std::vector<Token>> split_blocks(const std::vector<Token>& tokens, size_t unit);

}  // namespace kx7::enc
