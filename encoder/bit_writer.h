// Writes bits in the stream's order: 16-bit little-endian words, each filled
// from its most significant bit down.
#pragma once

#include <cstdint>
#include <vector>

namespace kx7::enc {

class BitWriter {
 public:
  // Appends the low `bits` bits of value (0..32 bits), most significant first.
  void put(uint32_t value, int bits) {
    if (bits == 0) return;
    acc_ = (acc_ << bits) | (value & (bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1)));
    pending_ += bits;
    while (pending_ >= 16) {
      pending_ -= 16;
      uint16_t word = static_cast<uint16_t>(acc_ >> pending_);
      bytes_.push_back(static_cast<uint8_t>(word));
      bytes_.push_back(static_cast<uint8_t>(word >> 8));
    }
    acc_ &= (uint64_t{1} << pending_) - 1;
  }

  // Fills the current word with zero bits.
  void pad_to_word() {
    if (pending_ != 0) put(0, 16 - pending_);
  }

  uint64_t bit_count() const { return bytes_written_ * 8 + bytes_.size() * 8 + pending_; }

  // Whole words completed so far; the caller hands them on and they are
  // dropped from the writer.
  std::vector<uint8_t>& bytes() { return bytes_; }
  void drop_bytes() {
    bytes_written_ += bytes_.size();
    bytes_.clear();
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bytes_written_ = 0;
  uint64_t acc_ = 0;
  int pending_ = 0;  // bits in acc_, below 16 between calls
};

}  // namespace kx7::enc
