// Parsing one stretch of input into blocks of tokens. A stretch is coded on
// its own, primed with the bytes before it, so that stretches can be parsed
// in parallel and the result never depends on how they were scheduled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/block_coder.h"
#include "encoder/levels.h"

namespace kx7::enc {

struct Stretch {
  const uint8_t* data;     // data[0..prefix) is history, then the bytes to code
  size_t prefix;           // at most 65,536
  size_t length;           // bytes to code
  uint64_t virtual_start;  // window position (unwrapped) of data[prefix]
};

// Tokens per block at most, so that a block's buffers stay bounded.
inline constexpr size_t kMaxBlockTokens = size_t{1} << 18;

// A block: a range of a stretch's tokens and the counts of its symbols (see
// count_symbols; a merged block may count one extra match-length symbol,
// which only shifts the code lengths a little).
struct BlockSpan {
  size_t begin;
  size_t end;
  Counts counts;
};

struct ParsedStretch {
  std::vector<Token> tokens;
  std::vector<BlockSpan> blocks;  // in order, covering all tokens
};

// Parses with hash chains, greedily or lazily.
std::vector<Token> parse_chained(const Stretch& s, const LevelSettings& level);
// Near-optimal parse, already split into blocks.
ParsedStretch parse_optimal(const Stretch& s, const LevelSettings& level);

// Splits tokens where the statistics change: units of `unit` tokens are
// merged while one block codes smaller than two.
std::vector<BlockSpan> split_blocks(const std::vector<Token>& tokens, size_t unit);
// Splits tokens recursively at the unit boundary that saves the most bits,
// while a split saves any.
std::vector<BlockSpan> split_recursive(const std::vector<Token>& tokens, size_t unit);

}  // namespace kx7::enc
