// How a command of the archive tool fails: a message and the exit code.
#pragma once

#include <stdexcept>
#include <string>

namespace kx7 {

inline constexpr int kToolOk = 0;
inline constexpr int kToolUsage = 1;
inline constexpr int kToolRefused = 2;  // I/O error or refused input
inline constexpr int kToolDamaged = 13;

class ToolError : public std::runtime_error {
 public:
  ToolError(int exit_code, const std::string& message)
      : std::runtime_error(message), code(exit_code) {}
  int code;
};

}  // namespace kx7
