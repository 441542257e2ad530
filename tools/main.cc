// kx7: the archive tool (see tools/README.md).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/tool_error.h"

namespace {

// Output that never reached standard output (a full device, a quota) is a
// failure: a script must not take a cut listing for a whole one.
int check_standard_output(int code) {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return code;
  const int error = errno;
  std::fprintf(stderr, "kx7: cannot write to standard output%s%s\n", error != 0 ? ": " : "",
               error != 0 ? std::strerror(error) : "");
  return code == kx7::kToolOk ? kx7::kToolRefused : code;
}

}  // namespace

int main(int argc, char** argv) {
  return check_standard_output(kx7::run_tool(std::vector<std::string>(argv + 1, argv + argc)));
}
