// SHA-256 for comparing extracted files with their expected digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx7::testing {

class Sha256 {
 public:
  Sha256();
  void add(const void* data, size_t n);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string hex_digest();

 private:
  void block(const uint8_t* p);
  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

std::string sha256_hex(const std::string& bytes);

}  // namespace kx7::testing
