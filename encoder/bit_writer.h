// Writes bits in the stream's order: 16-bit little-endian words, each filled
// from its most significant bit down.
#pragma once

#include <cstdint>
#include <vector>

namespace kx7::enc {

class BitWriter {
 public:
  // Appends the low `bits` bits of value (0..32 bits), most significant first.
  [[gnu::always_inline]] void put(uint32_t value, int bits) {
    acc_ = (acc_ << bits) | (value & ((uint64_t{1} << bits) - 1));
    pending_ += bits;
    if (pending_ >= 32) {
      pending_ -= 32;
      uint32_t w = static_cast<uint32_t>(acc_ >> pending_);
      if (size_ + 4 > bytes_.size()) grow();
      uint8_t* p = bytes_.data() + size_;
      p[0] = static_cast<uint8_t>(w >> 16);
      p[1] = static_cast<uint8_t>(w >> 24);
      p[2] = static_cast<uint8_t>(w);
      p[3] = static_cast<uint8_t>(w >> 8);
      size_ += 4;
    }
  }

  // Fills the current word with zero bits.
  void pad_to_word() {
    if (pending_ % 16 != 0) put(0, 16 - pending_ % 16);
    flush_words();
  }

  uint64_t bit_count() const { return (bytes_written_ + size_) * 8 + pending_; }

  // Whole words completed so far; the caller hands them on with
  // `completed()` and then drops them.
  const uint8_t* data() {
    flush_words();
    return bytes_.data();
  }
  size_t completed() {
    flush_words();
    return size_;
  }
  void drop_bytes() {
    bytes_written_ += size_;
    size_ = 0;
  }

 private:
  [[gnu::noinline]] void grow() { bytes_.resize(bytes_.size() * 2 + 65536); }
  void store_word(uint16_t w) {
    if (size_ + 2 > bytes_.size()) grow();
    bytes_[size_] = static_cast<uint8_t>(w);
    bytes_[size_ + 1] = static_cast<uint8_t>(w >> 8);
    size_ += 2;
  }
  void flush_words() {
    while (pending_ >= 16) {
      pending_ -= 16;
      store_word(static_cast<uint16_t>(acc_ >> pending_));
    }
  }

  std::vector<uint8_t> bytes_;
  size_t size_ = 0;
  uint64_t bytes_written_ = 0;
  uint64_t acc_ = 0;  // the low `pending_` bits are not yet stored
  int pending_ = 0;   // below 32 between calls
};

}  // namespace kx7::enc
