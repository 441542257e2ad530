// Numbers as decimal text without the C library's formatting, which would
// bring a good part of printf into the self-extractor's image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx7 {

// Room for the digits of any 64-bit value, a sign and the terminator.
inline constexpr size_t kDecimalCapacity = 24;

// Writes the digits of `value`, at least `width` of them (zeros in front),
// at the end of `out`, NUL-terminated; returns the first. The bytes in
// front stay free for a sign.
inline char* decimal_digits(uint64_t value, char (&out)[kDecimalCapacity], int width = 1) {
  char* at = out + kDecimalCapacity - 1;
  *at = '\0';
  const char* const end = at;
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || end - at < width);
  return at;
}

}  // namespace kx7
