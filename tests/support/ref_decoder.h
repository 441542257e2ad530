// A plain reference decoder for the compressed stream, written for tests:
// it decodes a whole stream from memory and reports what it met (header
// forms, every match) and any damage (bits consumed past the end, a code
// that is not covered, an over-subscribed code, a match that breaks the
// window rule or reaches before the zero preset).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx7::test {

struct RefBlock {
  bool default_lengths = false;
  int group_flags = 0;
  bool run_used = false;
};

struct RefMatch {
  uint64_t position;  // offset in the decoded stream
  uint32_t distance;
  uint32_t length;
};

struct RefResult {
  bool ok = false;
  std::string error;
  std::vector<uint8_t> output;
  std::vector<RefBlock> blocks;
  std::vector<RefMatch> matches;
};

RefResult ref_decode(const std::vector<uint8_t>& stream, bool record_matches = true);

}  // namespace kx7::test
