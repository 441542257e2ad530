#include "frontend/command_line.h"

#include <cstring>

#include "common/messages.h"
#include "container/config_header.h"

namespace kx7 {
namespace {

constexpr int kKeyEnter = 13;
constexpr int kKeyEscape = 27;
constexpr int kKeySpace = 32;

bool is_option(const char* argument) { return argument[0] == '/' || argument[0] == '-'; }

char second_character(const char* argument) { return argument[0] == '\0' ? '\0' : argument[1]; }

bool asks_always(const char* argument) {
  char c = second_character(argument);
  return c == 'o' || c == 'O' || c == 'f' || c == 'F';
}

// The menu's field widths between the box sides, and its fixed rows.
constexpr int kFieldA = kMenuColumnA - 1;
constexpr int kFieldB = kMenuColumnB - kMenuColumnA - 1;
constexpr int kFieldC = kBoxWidth - kMenuColumnB - 2;
static_assert(kFieldA == 7 && kFieldB == 11 && kFieldC == 52);

constexpr BoxRule kMenuTopRule = {kBoxJoinLeft, kBoxDouble,  kBoxJoinRight,
                                  kBoxDouble,   kBoxTeeDown, kBoxTeeDown};
constexpr BoxRule kMenuMiddleRule = {kBoxSide, kBoxSingle,   kBoxTeeLeft,
                                     ' ',      kBoxTeeRight, kBoxCross};
constexpr BoxRule kMenuBottomRule = {kBoxBottomLeft, kBoxDouble, kBoxBottomRight,
                                     kBoxDouble,     kBoxTeeUp,  kBoxTeeUp};

// A row of the menu: three texts, each padded with blanks to its field.
void write_menu_row(Platform& platform, const char* a, const char* b, const char* c) {
  char line[kBoxWidth + 1];
  std::memset(line, ' ', sizeof line);
  line[0] = kBoxSide;
  line[kMenuColumnA] = kBoxSide;
  line[kMenuColumnB] = kBoxSide;
  line[kBoxWidth - 1] = kBoxSide;
  line[kBoxWidth] = '\n';
  std::memcpy(line + 1, a, std::strlen(a));
  std::memcpy(line + kMenuColumnA + 1, b, std::strlen(b));
  std::memcpy(line + kMenuColumnB + 1, c, std::strlen(c));
  platform.write_text(Stream::out, line, sizeof line);
}

}  // namespace

void map_host_path_argument(char* argument) {
  if (argument[0] != '/' || std::strlen(argument) <= 2) return;
  for (char* p = argument; *p != '\0'; ++p) {
    if (*p == '/') *p = '\\';
  }
}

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

bool normalise_destination(const char* text, DestinationPath& destination) {
  size_t length = std::strlen(text);
  if (length == 1 && text[0] == '.') length = 0;
  bool add_separator = length != 0 && text[length - 1] != '\\' && text[length - 1] != ':';
  if (length + (add_separator ? 1 : 0) > static_cast<size_t>(kMaxPath)) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    destination.text[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (add_separator) destination.text[length++] = '\\';
  destination.text[length] = '\0';
  destination.destination_length = static_cast<uint16_t>(length);
  return true;
}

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
  line[0] = '\0';
  for (;;) {
    int key = platform.read_key();
    if (key == kKeyEnter) return MenuAnswer::current_directory;
    if (key == kKeyEscape || key == kKeyEndOfInput) return MenuAnswer::quit;
    if (key == kKeySpace) {
      platform.write_out(kDestinationPrompt);
      platform.read_line(line, capacity);
      return MenuAnswer::typed_directory;
    }
  }
}

}  // namespace kx7
