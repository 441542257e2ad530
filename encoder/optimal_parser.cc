// Near-optimal parsing (level 9).
#include "encoder/stretch.h"

namespace kx7::enc {

std::vector<std::vector<Token>> parse_optimal(const Stretch& s) {
  return split_blocks(parse_chained(s, 8), 4096);
}

}  // namespace kx7::enc
