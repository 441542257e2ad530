// kx7 extract: the self-extractor's own flow, for an archive given by path.
#include <cstdio>

#include "frontend/sfx_main.h"
#include "platform/linux_platform.h"
#include "signature/archive_check.h"
#include "tools/archive_reader.h"
#include "tools/archive_record.h"
#include "tools/commands.h"
#include "tools/extract_choice.h"
#include "tools/tool_error.h"

namespace kx7 {
namespace {

constexpr char kExtractHelp[] =
    "Usage: kx7 extract ARCHIVE [--target DIR | -C DIR] [--yes | --never] [--quiet]\n"
    "                   [--no-run] [--key FILE] [-o] [DESTINATION] [PATTERN...]\n"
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
    "                command lines that would have run\n"
    "  --key FILE    extract only when signed by the public key in FILE\n"
    "  -C DIR        the same as --target DIR\n"
    "A signed archive is read whole and its signature checked before anything\n"
    "is written. Operands behind the destination (DESTINATION, --target or -C)\n"
    "are PATTERNs: only the members they choose are extracted, as kx7 list\n"
    "chooses them (kx7 extract A.sfx -C out 'docs/*'); one that chooses none\n"
    "is an error (exit code 2) after the extraction; with PATTERNs, --no-run is\n"
    "implied.\n";

// What the tool reads of the archive itself: the header's file count (the
// progress line's total) and the record's names. Nothing when it cannot be
// read here: the extractor then says why.
struct ArchiveGlance {
  uint64_t file_count = 0;
  ArchiveRecord record;
};

ArchiveGlance glance_at(const std::string& archive) {
  try {
    const ArchiveSummary summary = read_archive_summary(archive);
    return {summary.file_count, read_archive_record(summary)};
  } catch (const ToolError&) {
    return {};
  }
}

}  // namespace

int extract_command(const std::vector<std::string>& args) {
  if (args.empty()) throw ToolError(kToolUsage, "extract: ARCHIVE is missing");
  if (args[0] == "-h" || args[0] == "--help") {
    std::fputs(kExtractHelp, stdout);
    return kToolOk;
  }
  // The extractor sees the archive as its argument 0, the rest as given
  // but for the tool's own (-C, patterns).
  const ExtractArguments arguments = split_extract_arguments(args);
  std::vector<const char*> argv;
  for (const std::string& arg : arguments.passed) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  MemberSelection selection(arguments.patterns);
  const ArchiveGlance archive = glance_at(args[0]);
  ExtractChoice choice(selection, archive.file_count, arguments, &archive.record);
  std::fflush(stdout);
  LinuxPlatform platform;
  platform.install();
  LinuxPlatform archive_reads;  // for the decoding thread
  // A signed archive is checked as its own program checks it.
  SignedArchiveCheck signatures;
  signatures.signature_required = false;
  const int code = sfx_main(platform, static_cast<int>(arguments.passed.size()), argv.data(),
                            args[0].c_str(), &archive_reads, &signatures, &choice);
  choice.finish();
  if (code == 0) selection.check_all_used();
  return code;
}

}  // namespace kx7
