// The archive tool looking at arbitrary archives: the input behind 12,000
// bytes of program image is written to a file, and `kx7 test`, `kx7 list`
// and `kx7 info` read it. Each must return one of the tool's exit codes
// (0, 2 refused or unreadable, 13 damaged), and test and list must agree
// whether the archive is sound.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/commands.h"

namespace {

using kx7::fuzz::fail;

// The tool writes its listing and messages to standard output and error
// (run_fuzzers.sh has libFuzzer close both for this target).
std::string g_path;

void set_up() {
  if (!g_path.empty()) return;
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kx7-fuzz-tool-XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) fail("no temporary file");
  close(fd);
  g_path = pattern;
  // The archive is rewritten for every input and removed at the end.
  std::atexit([] { unlink(g_path.c_str()); });
}

bool tool_code(int code) { return code == 0 || code == 2 || code == 13; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_up();
  std::string image(12000, 'x');
  image.append(reinterpret_cast<const char*>(data), size);
  std::FILE* f = std::fopen(g_path.c_str(), "wb");
  if (f == nullptr) fail("cannot write the archive");
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);
  int test = kx7::run_tool({"test", g_path});
  int list = kx7::run_tool({"list", g_path});
  int info = kx7::run_tool({"info", g_path});
  std::fflush(nullptr);
  if (!tool_code(test) || !tool_code(list) || !tool_code(info)) fail("unknown exit code");
  // test stops at the first fault, list goes on past a damaged member and
  // may meet another (a missing volume: 2); only "sound" must agree.
  if ((test == 0) != (list == 0)) fail("test and list disagree on soundness");
  return 0;
}
