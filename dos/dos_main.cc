// The DOS image's program: the self-extractor's command line and flow as
// they have always been, with nothing of the Linux host's (no "--"
// options, no worker thread, no extension record). Its entry, dos_start,
// is called by platform/dos/entry.asm with the program's PSP.
#include <cstdint>
#include <cstring>
#include <new>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/types.h"
#include "container/config_header.h"
#include "frontend/command_line.h"
#include "frontend/extraction_run.h"
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_platform.h"

namespace kx7 {
namespace {

// DOS hands a program at most 126 characters of arguments.
constexpr int kMaxArguments = 64;

// What DOS tells the program about itself: its path and arguments (the
// command tail split at blanks, as C programs on DOS receive them) and the
// interpreter COMSPEC names.
struct ProgramStart {
  char* environment = nullptr;  // a copy of the environment block
  const char* program_path = "";
  const char* comspec = nullptr;
  char tail[128] = {};
  int count = 0;
  const char* arguments[kMaxArguments] = {};
};

void read_environment(ProgramStart& start, uint16_t psp) {
  uint16_t segment = 0, paragraphs = 0;
  dos::far_copy(&segment, psp, 0x2C, 2);
  if (segment == 0) return;
  // The block's size from its memory control block, just below it.
  dos::far_copy(&paragraphs, static_cast<uint16_t>(segment - 1), 3, 2);
  const uint32_t size = static_cast<uint32_t>(paragraphs) << 4;
  start.environment = static_cast<char*>(checked_alloc(size + 2));
  dos::far_copy(start.environment, segment, 0, size);
  start.environment[size] = start.environment[size + 1] = '\0';
  // NAME=VALUE texts up to an empty one, then a word count and the path.
  const char* p = start.environment;
  const char* end = start.environment + size;
  while (p < end && *p != '\0') {
    if (std::strncmp(p, "COMSPEC=", 8) == 0) start.comspec = p + 8;
    p += std::strlen(p) + 1;
  }
  if (p + 3 < end) start.program_path = p + 3;
}

void split_tail(ProgramStart& start, uint16_t psp) {
  dos::far_copy(start.tail, psp, 0x80, sizeof start.tail);
  const unsigned length = static_cast<uint8_t>(start.tail[0]) < 127 ? start.tail[0] : 126;
  char* text = start.tail + 1;
  text[length] = '\0';
  start.arguments[start.count++] = start.program_path;
  for (char* p = text; *p != '\0' && start.count < kMaxArguments;) {
    while (*p == ' ' || *p == '\t') *p++ = '\0';
    if (*p == '\0' || *p == '\r') break;
    start.arguments[start.count++] = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r') ++p;
    if (*p == '\r') *p = '\0';
  }
}

int run(Platform& platform, const ProgramStart& start) {
  const CommandLine line = parse_command_line(start.count, start.arguments);
  ArchiveFile archive;
  open_archive(archive, platform, start.program_path);
  if (!find_config_header(archive)) FatalError(kExitDamaged, kMsgNoHeader);
  show_banner(archive);
  if (line.usage) {
    write_usage(platform, start.arguments[0]);
    return kExitQuit;
  }
  DestinationPath destination;
  if (!settle_destination(platform, line, start.arguments, destination)) return kExitQuit;
  OverwriteMode overwrite_mode = line.overwrite_mode;
  write_file_count(platform, archive.header.file_count);
  return run_extraction(platform, archive, destination, overwrite_mode);
}

}  // namespace
}  // namespace kx7

extern "C" int dos_start(uint32_t psp) {
  const auto segment = static_cast<uint16_t>(psp);
  kx7::DosPlatform bootstrap(nullptr);
  bootstrap.install();
  // Off the stack, which the image keeps small.
  auto& start = *new (kx7::checked_alloc(sizeof(kx7::ProgramStart))) kx7::ProgramStart;
  kx7::read_environment(start, segment);
  kx7::split_tail(start, segment);
  kx7::DosPlatform platform(start.comspec);
  return kx7::run(platform, start);
}
