// A small command-line parser for the tool's commands: short and long
// options, values given as "-l 6", "-l6", "--level 6" or "--level=6",
// operands anywhere, "--" ending the options.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kx7 {

class OptionParser {
 public:
  OptionParser(std::string command, const std::vector<std::string>& args)
      : command_(std::move(command)), args_(args) {}

  bool done() const { return next_ >= args_.size(); }
  // The current argument is this option without a value (short may be "").
  bool flag(const std::string& short_name, const std::string& long_name);
  // The current argument is this option; its value (ToolError when missing).
  std::optional<std::string> value(const std::string& short_name, const std::string& long_name);
  // The current argument as an operand (nullopt for the "--" that ends the
  // options); ToolError (usage) for an unknown option.
  std::optional<std::string> operand();

 private:
  std::string command_;
  const std::vector<std::string>& args_;
  size_t next_ = 0;
  bool options_ended_ = false;
};

}  // namespace kx7
