// The system's version: the archive tool and the self-extractor show it.
#pragma once

namespace kx7 {

inline constexpr char kVersion[] = "0.1.0";

}  // namespace kx7
