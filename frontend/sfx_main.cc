#include "frontend/sfx_main.h"

#include <cstdint>
#include <cstring>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/types.h"
#include "common/version.h"
#include "container/config_header.h"
#include "frontend/command_line.h"
#include "frontend/extraction_run.h"

namespace kx7 {
namespace {

// One byte more than a path may hold, so that an overlong text is seen as
// such instead of being cut to fit.
constexpr size_t kArgumentCapacity = kMaxPath + 2;

// argv[0] as CP437 for the texts that repeat it; false (the platform has
// explained) when it has no CP437 form.
bool argument0_text(Platform& platform, int count, const char* const* argv, char* text) {
  text[0] = '\0';
  return count < 1 || argv[0] == nullptr ||
         platform.host_text_to_dos(argv[0], text, kArgumentCapacity);
}

// --help, --version or a wrong host option: answered before the archive is
// opened. Returns the exit code, or -1 when the run goes on.
int answer_host_options(Platform& platform, const HostOptions& options, const char* argument0) {
  if (options.action == HostAction::help) {
    write_host_help(platform, argument0);
    return kExitOk;
  }
  if (options.action == HostAction::version) {
    platform.write_out(kSfxVersionLine);
    return kExitOk;
  }
  if (options.action != HostAction::error) return -1;
  char argument[kArgumentCapacity];
  const bool shown = options.error_argument != nullptr &&
                     platform.host_text_to_dos(options.error_argument, argument, sizeof argument);
  write_host_error(platform, argument0, options.error, shown ? argument : nullptr);
  return kExitBadCommandLine;
}

// --target: a host path, used as given; the platform names it in DOS form.
void settle_target(Platform& platform, const char* target, DestinationPath& destination) {
  write_closing_line(platform);
  if (!platform.set_host_destination(target, destination.text, sizeof destination.text)) {
    FatalError(kExitBadCommandLine, kMsgDestinationTooLong);
  }
  destination.destination_length = static_cast<uint16_t>(std::strlen(destination.text));
}

void check_signature(SignatureCheck* signatures, Platform& platform, ArchiveFile& archive,
                     const char* key_file) {
  if (signatures == nullptr) {
    check_without_signatures(key_file);
  } else {
    signatures->check(platform, archive, key_file);
  }
}

}  // namespace

// Host options, then open, header, title and banner, destination, options,
// file count; then the extraction run. Arguments arrive as host text and
// are looked at as CP437; the platform explains any it cannot convert.
int sfx_main(Platform& platform, int argc, const char* const* argv, const char* archive_path,
             Platform* background_files, SignatureCheck* signatures, MemberChoice* choice) {
  const int total = argc < 0 ? 0 : argc;
  const HostOptions options = take_host_options(total, argv);
  const int count = options.count;
  char argument0[kArgumentCapacity];
  if (options.action != HostAction::extract && options.action != HostAction::list &&
      options.action != HostAction::check) {
    if (!argument0_text(platform, total, argv, argument0)) return kExitBadCommandLine;
    return answer_host_options(platform, options, argument0);
  }
  char argument1[kArgumentCapacity] = {};
  char argument2[kArgumentCapacity] = {};
  // Only arguments 1 and (with exactly three) 2 are ever looked at.
  const char* arguments[3] = {"", argument1, argument2};
  if (count >= 2 && !platform.host_text_to_dos(options.arguments[1], argument1, sizeof argument1)) {
    return kExitBadCommandLine;
  }
  if (count == 3 && !platform.host_text_to_dos(options.arguments[2], argument2, sizeof argument2)) {
    return kExitBadCommandLine;
  }
  map_host_path_argument(argument1);
  map_host_path_argument(argument2);
  const CommandLine line = parse_command_line(count, arguments);
  if (const char* conflict = host_options_conflict(options, line)) {
    if (!argument0_text(platform, total, argv, argument0)) return kExitBadCommandLine;
    write_host_error(platform, argument0, conflict, nullptr);
    return kExitBadCommandLine;
  }
  if ((line.usage || options.action != HostAction::extract) &&
      !argument0_text(platform, total, argv, argument0)) {
    return kExitBadCommandLine;
  }

  ArchiveFile archive;
  open_archive(archive, platform, archive_path);
  if (!find_config_header(archive)) FatalError(kExitDamaged, kMsgNoHeader);
  if (options.action != HostAction::extract) {
    char name[kArgumentCapacity];
    if (!platform.host_text_to_dos(archive_path, name, sizeof name)) return kExitBadCommandLine;
    if (options.action == HostAction::check) {
      check_signature(signatures, platform, archive, options.key_file);
    }
    return run_inspection(platform, archive, options.action == HostAction::list, name,
                          background_files);
  }
  show_banner(archive);

  if (line.usage) {
    write_usage(platform, argument0);
    return kExitQuit;
  }

  DestinationPath destination;
  if (options.target != nullptr) {
    settle_target(platform, options.target, destination);
  } else if (!settle_destination(platform, line, arguments, destination)) {
    return kExitQuit;
  }
  OverwriteMode overwrite_mode =
      options.overwrite_mode != OverwriteMode::ask ? options.overwrite_mode : line.overwrite_mode;
  check_signature(signatures, platform, archive, options.key_file);
  write_file_count(platform, archive.header.file_count);
  return run_extraction(platform, archive, destination, overwrite_mode, background_files,
                        {options.quiet, options.no_run, choice});
}

}  // namespace kx7
