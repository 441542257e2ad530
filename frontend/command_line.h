// The pure parts of the program's flow: which argument is the destination,
// the overwrite option, the destination's normal form, and the screens.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"
#include "platform/platform.h"

namespace kx7 {

struct CommandLine {
  bool usage = false;            // argument 1's second character is "?"
  int destination_argument = 0;  // 0: ask through the menu
  OverwriteMode overwrite_mode = OverwriteMode::ask;
};

// The host's own options: the arguments that begin with "--". They are
// taken out before the rules above see the rest.
enum class HostAction { extract, list, check, help, version, error };

struct HostOptions {
  HostAction action = HostAction::extract;
  const char* target = nullptr;                       // --target DIR: a host path, used as given
  OverwriteMode overwrite_mode = OverwriteMode::ask;  // --yes, --never
  bool quiet = false;                                 // --quiet: no progress and no per-file lines
  bool no_run = false;             // --no-run: print the SEASTART command lines instead
  const char* key_file = nullptr;  // --key FILE: accept only that signer's archive
  // HostAction::error: what is wrong (ASCII), and the argument it is about.
  const char* error = nullptr;
  const char* error_argument = nullptr;
  // The arguments left for the command-line rules, argument 0 first: their
  // count, and the first three (unused ones are empty texts).
  int count = 0;
  const char* arguments[3] = {"", "", ""};
};

// `count` includes argument 0; the arguments are host text.
HostOptions take_host_options(int count, const char* const* arguments);

// A contradiction between the host's options and the command line's
// switches or destination; nullptr when there is none.
const char* host_options_conflict(const HostOptions& options, const CommandLine& line);

// The usage lines of both forms; the whole --help text.
void write_host_usage(Platform& platform, Stream stream, const char* argument0);
void write_host_help(Platform& platform, const char* argument0);
// The error line: "ARGUMENT0: ERROR" with the argument in quotes, then the
// usage lines, all on standard error.
void write_host_error(Platform& platform, const char* argument0, const char* error,
                      const char* argument);

// On this host an argument that begins with "/" and is longer than two
// characters is a path, not a switch: it becomes the DOS path it names,
// "\" for each "/" ("/opt/game" is "\opt\game"). "/o", "/?" and the like
// stay switches.
void map_host_path_argument(char* argument);

// `count` includes argument 0; the arguments are CP437 text.
CommandLine parse_command_line(int count, const char* const* arguments);

// Upper-cases a to z, then makes "." empty and ends any other non-empty
// text with "\" unless it ends in "\" or ":". False when the result is
// longer than the host's paths may be.
bool normalise_destination(const char* text, DestinationPath& destination);

// The normalised destination as the user spelled it: `text` as given where
// normalising only upper-cased it. `spelling` holds kMaxPath + 1 bytes.
void destination_spelling(const char* text, const DestinationPath& destination, char* spelling);

// The box's closing line "╘═…═╛".
void write_closing_line(Platform& platform);
// The closing line and the usage text naming argument 0.
void write_usage(Platform& platform, const char* argument0);
// The seven menu lines that close the banner's box.
void write_menu(Platform& platform);

enum class MenuAnswer { current_directory, typed_directory, quit };

// Reads keys until Enter, Space or Escape (the end of input counts as
// Escape). For Space it prompts and reads one line into `line`, which
// stays empty when input ends first.
MenuAnswer ask_destination(Platform& platform, char* line, size_t capacity);

// The destination from the command line (its argument `arguments` names)
// or the menu, normalised, with the platform told of it
// (set_case_folded_prefix). False when the user quit at the menu; a
// destination too long ends the program.
bool settle_destination(Platform& platform, const CommandLine& line, const char* const* arguments,
                        DestinationPath& destination);

// "There are N files in this archive", N shown as a signed 32-bit number.
void write_file_count(Platform& platform, uint32_t file_count);

}  // namespace kx7
