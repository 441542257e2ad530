// The pure parts of the program's flow: which argument is the destination,
// the overwrite option, the destination's normal form, and the screens.
#pragma once

#include <cstddef>

#include "common/types.h"
#include "platform/platform.h"

namespace kx7 {

struct CommandLine {
  bool usage = false;            // argument 1's second character is "?"
  int destination_argument = 0;  // 0: ask through the menu
  OverwriteMode overwrite_mode = OverwriteMode::ask;
};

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

}  // namespace kx7
