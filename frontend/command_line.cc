/*
 * Turns the program's arguments into settings and a destination path. take_host_options pulls out
 * the arguments that begin with "--" and closes up the rest, which have the layout
 * parse_command_line reads; host_options_conflict needs the results of both. Mistakes in the "--"
 * arguments are recorded in HostOptions, not printed, and the first one stays. settle_destination
 * then takes the path from the command line or from the menu, normalises it to upper case and
 * tells the platform the spelling the user gave. The other functions write the usage, help, error
 * and file count texts.
 */
#include "frontend/command_line.h"

#include <cstring>

#include "common/decimal.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "container/config_header.h"

namespace kx7 {
namespace {

constexpr int kKeyEnter = 13;
constexpr int kKeyEscape = 27;
constexpr int kKeySpace = 32;

bool is_option(const char* argument) { return argument[0] == '/' || argument[0] == '-'; }

// An empty argument gives '\0', so that nothing behind its terminator is read.
char second_character(const char* argument) { return argument[0] == '\0' ? '\0' : argument[1]; }

// Only the second character counts: "-o", "/F" and "-overwrite" all pass. The first character is
// not looked at here.
bool asks_always(const char* argument) {
  char c = second_character(argument);
  return c == 'o' || c == 'O' || c == 'f' || c == 'F';
}

// The menu's field widths between the box sides, and its fixed rows.
constexpr int kFieldA = kMenuColumnA - 1;
constexpr int kFieldB = kMenuColumnB - kMenuColumnA - 1;
constexpr int kFieldC = kBoxWidth - kMenuColumnB - 2;
// The menu texts are cut to these widths: 7 + 11 + 52 characters and four box sides make a row of
// 74.
static_assert(kFieldA == 7 && kFieldB == 11 && kFieldC == 52);

constexpr BoxRule kMenuTopRule = {kBoxJoinLeft, kBoxDouble,  kBoxJoinRight,
                                  kBoxDouble,   kBoxTeeDown, kBoxTeeDown};
constexpr BoxRule kMenuMiddleRule = {kBoxSide, kBoxSingle,   kBoxTeeLeft,
                                     ' ',      kBoxTeeRight, kBoxCross};
constexpr BoxRule kMenuBottomRule = {kBoxBottomLeft, kBoxDouble, kBoxBottomRight,
                                     kBoxDouble,     kBoxTeeUp,  kBoxTeeUp};

// A row of the menu: three texts, each padded with blanks to its field.
void write_menu_row(Platform& platform, const char* a, const char* b, const char* c) {
  // The extra byte holds the newline. There is no terminating zero, which is why the length is
  // passed along when the row is written.
  char line[kBoxWidth + 1];
  std::memset(line, ' ', sizeof line);
  line[0] = kBoxSide;
  line[kMenuColumnA] = kBoxSide;
  line[kMenuColumnB] = kBoxSide;
  line[kBoxWidth - 1] = kBoxSide;
  line[kBoxWidth] = '\n';
  // The texts go over the blanks without their terminators, so the blanks left behind them are the
  // padding. No length is checked: a text longer than its field would overwrite the box side.
  std::memcpy(line + 1, a, std::strlen(a));
  std::memcpy(line + kMenuColumnA + 1, b, std::strlen(b));
  std::memcpy(line + kMenuColumnB + 1, c, std::strlen(c));
  platform.write_text(Stream::out, line, sizeof line);
}

// A bare "--" passes too and ends as an unknown option. For an empty argument the second test is
// not reached.
bool is_host_option(const char* argument) { return argument[0] == '-' && argument[1] == '-'; }

// The value of "--NAME=VALUE" or of "--NAME VALUE": nullptr when this is
// not the option; *value nullptr when the value is missing.
bool option_with_value(const char* name, int count, const char* const* arguments, int* at,
                       const char** value) {
  const char* argument = arguments[*at];
  const size_t n = std::strlen(name);
  if (std::strncmp(argument, name, n) != 0) return false;
  // "--target=" gives an empty value, not a null one, so callers test for both.
  if (argument[n] == '=') {
    *value = argument + n + 1;
  } else if (argument[n] != '\0') {
    // Only the beginning matched: "--targets" is not "--target".
    return false;
  } else {
    *value = *at + 1 < count ? arguments[++*at] : nullptr;
  }
  // In the two-word form *at now stands on the value, so the caller's loop steps over it. The next
  // word is taken whatever it looks like: "--target --yes" names the folder "--yes".
  return true;
}

void set_error(HostOptions& options, const char* error, const char* argument) {
  if (options.action == HostAction::error) return;  // the first error is told
  options.action = HostAction::error;
  options.error = error;
  options.error_argument = argument;
}

// Extract stands for "nothing chosen yet", so the first --list or --check replaces it. An error
// already recorded is never replaced here.
void set_action(HostOptions& options, HostAction action, const char* argument) {
  if (options.action == HostAction::error) return;
  // --help and --version win over everything else.
  if (options.action == HostAction::help || options.action == HostAction::version) return;
  if (action == HostAction::help || action == HostAction::version ||
      options.action == HostAction::extract) {
    options.action = action;
    return;
  }
  // Giving the same action twice is accepted; only --list together with --check gets here as an
  // error.
  if (options.action != action)
    set_error(options, "--list and --check exclude each other", argument);
}

// Ask means that neither option was seen yet. Repeating the same one is no conflict.
void set_overwrite(HostOptions& options, OverwriteMode mode, const char* argument) {
  if (options.overwrite_mode != OverwriteMode::ask && options.overwrite_mode != mode) {
    set_error(options, "--yes and --never exclude each other", argument);
  }
  options.overwrite_mode = mode;
}

// One "--" argument at arguments[*at] (a value may follow it).
void take_host_option(HostOptions& options, int count, const char* const* arguments, int* at) {
  // Kept before option_with_value can move *at, so that an error quotes the option and not its
  // value.
  const char* argument = arguments[*at];
  const char* value = nullptr;
  if (std::strcmp(argument, "--help") == 0) {
    set_action(options, HostAction::help, argument);
  } else if (std::strcmp(argument, "--version") == 0) {
    set_action(options, HostAction::version, argument);
  } else if (std::strcmp(argument, "--list") == 0) {
    set_action(options, HostAction::list, argument);
  } else if (std::strcmp(argument, "--check") == 0) {
    set_action(options, HostAction::check, argument);
  } else if (std::strcmp(argument, "--yes") == 0) {
    set_overwrite(options, OverwriteMode::always, argument);
  } else if (std::strcmp(argument, "--never") == 0) {
    set_overwrite(options, OverwriteMode::never, argument);
  } else if (std::strcmp(argument, "--quiet") == 0) {
    options.quiet = true;
  } else if (std::strcmp(argument, "--no-run") == 0) {
    options.no_run = true;
  } else if (option_with_value("--target", count, arguments, at, &value)) {
    if (value == nullptr || value[0] == '\0') {
      set_error(options, "--target needs a directory", argument);
    } else if (options.target != nullptr) {
      set_error(options, "--target is given twice", argument);
    }
    options.target = value;
  } else if (option_with_value("--key", count, arguments, at, &value)) {
    if (value == nullptr || value[0] == '\0') {
      set_error(options, "--key needs a public key file", argument);
    } else if (options.key_file != nullptr) {
      set_error(options, "--key is given twice", argument);
    }
    options.key_file = value;
  } else {
    set_error(options, "unknown option", argument);
  }
}

// Follows the usage lines in write_host_help; the leading newline makes the blank line between the
// two.
constexpr char kHelpOptions[] =
    "\n"
    "     use -o to always overwrite files (no questions asked)\n"
    "     use . to make the current directory the destination directory\n"
    "\n"
    "Options of this host (arguments that begin with \"--\"):\n"
    "  --target DIR  extract into the folder DIR, a path of this host used\n"
    "                exactly as given (made when missing), without the menu\n"
    "  --yes         overwrite existing files without asking, as -o does\n"
    "  --never       keep every existing file (the nEver answer for the run)\n"
    "  --quiet       no progress lines and no line per file\n"
    "  --no-run      start no SEASTART; print instead, one per line, the two\n"
    "                command lines that would have run\n"
    "  --list        list the members as \"kx7 list\" does; writes nothing\n"
    "  --check       verify every member as \"kx7 test\" does; writes nothing\n"
    "                (exit code 0: all sound, 13: damaged); says who signed it\n"
    "  --key FILE    extract or check only when signed by the key in FILE\n"
    "  --help        this text\n"
    "  --version     the version\n";

}  // namespace

HostOptions take_host_options(int count, const char* const* arguments) {
  HostOptions options;
  int kept = 0;
  for (int at = 0; at < count; ++at) {
    if (at > 0 && is_host_option(arguments[at])) {
      take_host_option(options, count, arguments, &at);
      continue;
    }
    // The program name and the next two arguments are all parse_command_line looks at, so no more
    // are stored, but every one is counted. "kx7 a --yes b c" stores kx7, a and b and gives a
    // count of 4.
    if (kept < 3) options.arguments[kept] = arguments[at];
    ++kept;
  }
  options.count = kept;
  const bool inspecting = options.action == HostAction::list || options.action == HostAction::check;
  // Tested after the loop, since the options may come in any order. A kept count of 1 is the
  // program name alone. The key file is left out of the test because --check accepts it.
  if (inspecting && (kept > 1 || options.target != nullptr || options.quiet || options.no_run ||
                     options.overwrite_mode != OverwriteMode::ask)) {
    // The option's name is chosen before set_error runs, which overwrites the action it is chosen
    // by.
    set_error(options, "--list and --check take no other arguments",
              options.action == HostAction::list ? "--list" : "--check");
  }
  if (options.action == HostAction::list && options.key_file != nullptr) {
    set_error(options, "--list checks no signature; --check --key does", "--key");
  }
  return options;
}

// Returns the text of the first conflict, or null. --yes and -o ask for the same thing, so that
// pair passes.
const char* host_options_conflict(const HostOptions& options, const CommandLine& line) {
  if (options.target != nullptr && line.destination_argument != 0) {
    return "a destination and --target exclude each other";
  }
  if (options.overwrite_mode == OverwriteMode::never &&
      line.overwrite_mode == OverwriteMode::always) {
    return "--never and -o exclude each other";
  }
  return nullptr;
}

// The seven blanks after each newline line up the further forms with the first, which stands
// behind "Usage: ".
void write_host_usage(Platform& platform, Stream stream, const char* argument0) {
  platform.write_text(stream, "Usage: ");
  platform.write_text(stream, argument0);
  platform.write_text(stream, " [-o] destination-directory\n       ");
  platform.write_text(stream, argument0);
  platform.write_text(stream,
                      " [--target DIR] [--yes | --never] [--quiet] [--no-run] [--key FILE]"
                      " [-o] [destination-directory]\n       ");
  platform.write_text(stream, argument0);
  platform.write_text(stream, " --list | --check [--key FILE] | --help | --version\n");
}

void write_host_help(Platform& platform, const char* argument0) {
  write_host_usage(platform, Stream::out, argument0);
  platform.write_out(kHelpOptions);
}

void write_host_error(Platform& platform, const char* argument0, const char* error,
                      const char* argument) {
  platform.write_text(Stream::err, argument0);
  platform.write_text(Stream::err, ": ");
  platform.write_text(Stream::err, error);
  if (argument != nullptr) {
    platform.write_text(Stream::err, " \"");
    platform.write_text(Stream::err, argument);
    platform.write_text(Stream::err, "\"");
  }
  platform.write_text(Stream::err, "\n");
  write_host_usage(platform, Stream::err, argument0);
}

// Rewrites the argument in place, so it must be writable. "/tmp/out" becomes "\tmp\out", which
// is_option no longer takes for an option.
void map_host_path_argument(char* argument) {
  // Up to two characters, as in "/o" or "/?", it stays an option. A path that does not begin with
  // a slash keeps its slashes.
  if (argument[0] != '/' || std::strlen(argument) <= 2) return;
  for (char* p = argument; *p != '\0'; ++p) {
    if (*p == '/') *p = '\\';
  }
}

// The count includes the program name. "kx7 DIR -o" gives destination 1 and "kx7 -o DIR"
// destination 2, both overwriting; "kx7 -o" leaves destination 0, for which settle_destination
// shows the menu.
CommandLine parse_command_line(int count, const char* const* arguments) {
  CommandLine line;
  if (count < 2) return line;
  const char* first = arguments[1];
  line.usage = second_character(first) == '?';
  if (!is_option(first)) {
    line.destination_argument = 1;
  } else if (count == 3) {
    line.destination_argument = 2;
  }
  if ((count == 3 && asks_always(arguments[2])) || (is_option(first) && asks_always(first))) {
    line.overwrite_mode = OverwriteMode::always;
  }
  return line;
}

// "c:\out" becomes "C:\OUT\", while "c:" gets no separator. An empty text and "." both give the
// empty path, the current directory. On false the destination is untouched.
bool normalise_destination(const char* text, DestinationPath& destination) {
  size_t length = std::strlen(text);
  if (length == 1 && text[0] == '.') length = 0;
  bool add_separator = length != 0 && text[length - 1] != '\\' && text[length - 1] != ':';
  // The separator counts towards the limit, the terminating zero does not.
  if (length + (add_separator ? 1 : 0) > static_cast<size_t>(kMaxPath)) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    // Only a to z are folded; every other byte passes unchanged.
    destination.text[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (add_separator) destination.text[length++] = '\\';
  destination.text[length] = '\0';
  destination.destination_length = static_cast<uint16_t>(length);
  return true;
}

// Works because normalise_destination keeps each character at its index and adds at most one
// separator: for "out" the first three come from the text and the backslash from the destination.
// For "." the length is 0 and the spelling empty. The buffer needs one byte more than the length.
void destination_spelling(const char* text, const DestinationPath& destination, char* spelling) {
  size_t given = std::strlen(text);
  size_t length = destination.destination_length;
  for (size_t i = 0; i < length; ++i) spelling[i] = i < given ? text[i] : destination.text[i];
  spelling[length] = '\0';
}

void write_closing_line(Platform& platform) { write_box_rule(platform, kClosingRule); }

void write_usage(Platform& platform, const char* argument0) {
  write_closing_line(platform);
  platform.write_out(kUsageBefore);
  platform.write_out(argument0);
  platform.write_out(kUsageAfter);
}

void write_menu(Platform& platform) {
  write_box_rule(platform, kMenuTopRule);
  // The first two texts fill their fields of 7 and 11 to the last character.
  write_menu_row(platform, " Press ", " Enter \x11\xC4\xC4\xD9",
                 " to extract files to the current directory");
  write_box_rule(platform, kMenuMiddleRule);
  write_menu_row(platform, "", " Spacebar", " to extract files to a specified directory (prompt)");
  write_box_rule(platform, kMenuMiddleRule);
  write_menu_row(platform, "", " Escape", " to extract nothing (quit)");
  write_box_rule(platform, kMenuBottomRule);
}

// Codes are taken one by one as they arrive, without upper-casing: the
// second code of a two-code key acts on its own.
MenuAnswer ask_destination(Platform& platform, char* line, size_t capacity) {
  // Enter returns with this empty line, which normalise_destination turns into the current
  // directory.
  line[0] = '\0';
  for (;;) {
    int key = platform.read_key();
    if (key == kKeyEnter) return MenuAnswer::current_directory;
    // End of input quits like Escape; skipped like other keys, it would leave the loop without an
    // answer.
    if (key == kKeyEscape || key == kKeyEndOfInput) return MenuAnswer::quit;
    if (key == kKeySpace) {
      platform.write_out(kDestinationPrompt);
      platform.read_line(line, capacity);
      return MenuAnswer::typed_directory;
    }
  }
}

bool settle_destination(Platform& platform, const CommandLine& line, const char* const* arguments,
                        DestinationPath& destination) {
  // One byte more than a path may hold, so that an overlong line is seen
  // as such instead of being cut to fit.
  char typed[kMaxPath + 2] = {};
  const char* chosen = typed;
  if (line.destination_argument != 0) {
    write_closing_line(platform);
    chosen = arguments[line.destination_argument];
  } else {
    write_menu(platform);
    if (ask_destination(platform, typed, sizeof typed) == MenuAnswer::quit) {
      platform.write_out(kMenuQuitText);
      return false;
    }
  }
  if (!normalise_destination(chosen, destination)) {
    FatalError(kExitBadCommandLine, kMsgDestinationTooLong);
  }
  // Printed upper-cased, made as the user spelled it.
  char spelling[kMaxPath + 1];
  // Needs the length that normalise_destination has just set, at most kMaxPath, so the array's
  // last byte is there for the terminating zero.
  destination_spelling(chosen, destination, spelling);
  platform.set_case_folded_prefix(destination.text, spelling);
  return true;
}

void write_file_count(Platform& platform, uint32_t file_count) {
  // 4294967295 is shown as -1. The 64-bit type lets -2147483648 be negated without overflow.
  int64_t value = static_cast<int32_t>(file_count);  // shown as signed 32-bit
  char digits[kDecimalCapacity];
  char* text = decimal_digits(static_cast<uint64_t>(value < 0 ? -value : value), digits);
  // The sign goes into the byte before the first digit, so the digits must not start at the very
  // front of the buffer.
  if (value < 0) *--text = '-';
  platform.write_out(kFileCountBefore);
  platform.write_out(text);
  platform.write_out(kFileCountAfter);
}

}  // namespace kx7
