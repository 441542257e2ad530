// Shared records of one extraction run.
#pragma once

#include <cstdint>

namespace kx7 {

// Longest path the host accepts, in bytes, without the terminator: DOS
// holds 127 characters; Linux takes far longer ones.
#if defined(KX7_DOS)
inline constexpr int kMaxPath = 127;
#else
inline constexpr int kMaxPath = 4095;
#endif

// One byte for the whole run; the overwrite question's "A" and "E" answers
// change it.
enum class OverwriteMode : uint8_t { ask = 0, always = 1, never = 0xFF };

// The destination directory prefix, CP437, upper-cased; after normalisation
// empty or ending in "\\" or ":". Member names are written behind it.
struct DestinationPath {
  char text[kMaxPath + 1] = {};
  uint16_t destination_length = 0;
};

}  // namespace kx7
