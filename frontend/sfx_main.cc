#include "frontend/sfx_main.h"

#include <cstdint>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/types.h"
#include "container/config_header.h"
#include "frontend/command_line.h"
#include "frontend/extraction_run.h"

namespace kx7 {
namespace {

// One byte more than a path may hold, so that an overlong text is seen as
// such instead of being cut to fit.
constexpr size_t kArgumentCapacity = kMaxPath + 2;

void write_file_count(Platform& platform, uint32_t file_count) {
  int64_t value = static_cast<int32_t>(file_count);  // shown as signed 32-bit
  char digits[16];
  int at = sizeof digits;
  digits[--at] = '\0';
  bool negative = value < 0;
  if (negative) value = -value;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (negative) digits[--at] = '-';
  platform.write_out(kFileCountBefore);
  platform.write_out(digits + at);
  platform.write_out(kFileCountAfter);
}

}  // namespace

// Open, header, title and banner, destination, options, file count; then
// the extraction run. Arguments arrive as host text and are looked at as
// CP437; the platform explains any it cannot convert.
int sfx_main(Platform& platform, int argc, const char* const* argv, const char* archive_path,
             Platform* background_files) {
  const int count = argc < 0 ? 0 : argc;
  char argument1[kArgumentCapacity] = {};
  char argument2[kArgumentCapacity] = {};
  // Only arguments 1 and (with exactly three) 2 are ever looked at.
  const char* arguments[3] = {"", argument1, argument2};
  if (count >= 2 && !platform.host_text_to_dos(argv[1], argument1, sizeof argument1)) {
    return kExitBadCommandLine;
  }
  if (count == 3 && !platform.host_text_to_dos(argv[2], argument2, sizeof argument2)) {
    return kExitBadCommandLine;
  }
  map_host_path_argument(argument1);
  map_host_path_argument(argument2);
  const CommandLine line = parse_command_line(count, arguments);
  char argument0[kArgumentCapacity] = {};
  if (line.usage && count >= 1 && argv[0] != nullptr &&
      !platform.host_text_to_dos(argv[0], argument0, sizeof argument0)) {
    return kExitBadCommandLine;
  }

  ArchiveFile archive;
  open_archive(archive, platform, archive_path);
  if (!find_config_header(archive)) FatalError(kExitDamaged, kMsgNoHeader);
  show_banner(archive);

  if (line.usage) {
    write_usage(platform, argument0);
    return kExitQuit;
  }

  char typed[kArgumentCapacity] = {};
  const char* chosen = typed;
  if (line.destination_argument != 0) {
    write_closing_line(platform);
    chosen = arguments[line.destination_argument];
  } else {
    write_menu(platform);
    if (ask_destination(platform, typed, sizeof typed) == MenuAnswer::quit) {
      platform.write_out(kMenuQuitText);
      return kExitQuit;
    }
  }

  DestinationPath destination;
  if (!normalise_destination(chosen, destination)) {
    FatalError(kExitBadCommandLine, kMsgDestinationTooLong);
  }
  OverwriteMode overwrite_mode = line.overwrite_mode;
  write_file_count(platform, archive.header.file_count);
  // Printed upper-cased, made as the user spelled it.
  char spelling[kMaxPath + 1];
  destination_spelling(chosen, destination, spelling);
  platform.set_case_folded_prefix(destination.text, spelling);
  return run_extraction(platform, archive, destination, overwrite_mode, background_files);
}

}  // namespace kx7
