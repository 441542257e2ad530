// Seeded data for tests: the same bytes for the same seed on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace kx7::testing {

inline std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

}  // namespace kx7::testing
