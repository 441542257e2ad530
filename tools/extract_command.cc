// kx7 extract: the self-extractor's own flow, for an archive given by path.
#include <cstdio>

#include "frontend/sfx_main.h"
#include "platform/linux_platform.h"
#include "tools/commands.h"
#include "tools/tool_error.h"

namespace kx7 {
namespace {

constexpr char kExtractHelp[] =
    "Usage: kx7 extract ARCHIVE [--target DIR] [--yes | --never] [--quiet] [--no-run]\n"
    "                   [-o] [DESTINATION]\n"
    "\n"
    "Extracts ARCHIVE exactly as running it would: the same banner, menu,\n"
    "questions, messages and exit codes. DESTINATION is the folder to extract\n"
    "into (\".\" for the current one; without it the menu asks); -o overwrites\n"
    "existing files without asking. The archive's own options:\n"
    "  --target DIR  extract into the folder DIR, used exactly as given (made\n"
    "                when missing), without the menu\n"
    "  --yes         overwrite existing files without asking, as -o does\n"
    "  --never       keep every existing file (the nEver answer for the run)\n"
    "  --quiet       no progress lines and no line per file\n"
    "  --no-run      start no SEASTART; print instead, one per line, the two\n"
    "                command lines that would have run\n";

}  // namespace

int extract_command(const std::vector<std::string>& args) {
  if (args.empty()) throw ToolError(kToolUsage, "extract: ARCHIVE is missing");
  if (args[0] == "-h" || args[0] == "--help") {
    std::fputs(kExtractHelp, stdout);
    return kToolOk;
  }
  // The extractor sees the archive as its argument 0, the rest as given.
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  std::fflush(stdout);
  LinuxPlatform platform;
  platform.install();
  LinuxPlatform archive_reads;  // for the decoding thread
  return sfx_main(platform, static_cast<int>(args.size()), argv.data(), args[0].c_str(),
                  &archive_reads);
}

}  // namespace kx7
