// kx7: the archive tool (see tools/README.md).
#include <string>
#include <vector>

#include "tools/commands.h"

int main(int argc, char** argv) {
  return kx7::run_tool(std::vector<std::string>(argv + 1, argv + argc));
}
