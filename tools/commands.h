// The archive tool's commands: create, list, test, extract, info, keygen,
// verify, sign.
#pragma once

#include <string>
#include <vector>

namespace kx7 {

// Runs the tool with its arguments (without the program name); returns the
// exit code. Output goes to standard output, messages to standard error.
int run_tool(const std::vector<std::string>& args);

int create_command(const std::vector<std::string>& args);
int list_command(const std::vector<std::string>& args);
int test_command(const std::vector<std::string>& args);
int extract_command(const std::vector<std::string>& args);
int info_command(const std::vector<std::string>& args);
int keygen_command(const std::vector<std::string>& args);
int verify_command(const std::vector<std::string>& args);
int sign_command(const std::vector<std::string>& args);

}  // namespace kx7
