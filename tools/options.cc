/*
 * Steps through the arguments with next_, which flag and value move only on a match. Callers loop
 * until done() and try operand last, as it refuses any option still unclaimed.
 */
#include "tools/options.h"

#include "tools/tool_error.h"

namespace kx7 {

bool OptionParser::flag(const std::string& short_name, const std::string& long_name) {
  if (options_ended_ || done()) return false;
  const std::string& arg = args_[next_];
  if ((!short_name.empty() && arg == short_name) || arg == long_name) {
    ++next_;
    return true;
  }
  return false;
}

std::optional<std::string> OptionParser::value(const std::string& short_name,
                                               const std::string& long_name) {
  if (options_ended_ || done()) return std::nullopt;
  const std::string& arg = args_[next_];
  // "--level=" gives an empty value, not a missing one.
  if (arg.rfind(long_name + "=", 0) == 0) {
    ++next_;
    return arg.substr(long_name.size() + 1);
  }
  if (!short_name.empty() && arg.size() > short_name.size() && arg.rfind(short_name, 0) == 0 &&
      arg[1] != '-') {
    ++next_;
    return arg.substr(short_name.size());
  }
  if ((short_name.empty() || arg != short_name) && arg != long_name) return std::nullopt;
  if (next_ + 1 >= args_.size()) {
    throw ToolError(kToolUsage, command_ + ": " + arg + " needs a value");
  }
  next_ += 2;
  // The next argument is taken whatever it looks like: "-o -h" gives "-h".
  return args_[next_ - 1];
}

std::optional<std::string> OptionParser::operand() {
  // There is no bounds check here, so the caller must have seen done() return false.
  const std::string& arg = args_[next_++];
  if (!options_ended_ && arg == "--") {
    options_ended_ = true;
    return std::nullopt;
  }
  // A lone "-" is an operand, as is everything after "--".
  if (!options_ended_ && arg.size() > 1 && arg[0] == '-') {
    throw ToolError(kToolUsage,
                    command_ + ": unknown option " + arg + " (see kx7 " + command_ + " --help)");
  }
  return arg;
}

}  // namespace kx7
