#include "container/output_files.h"

#include <cstring>

#include "common/fatal.h"
#include "common/messages.h"

namespace kx7 {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Texts that name the current directory or a root by themselves: "", "\",
// ".", "\.", ".\" (either separator).
bool is_plain_current_or_root(const char* p) {
  if (p[0] == '\0') return true;
  if (is_separator(p[0])) return p[1] == '\0' || (p[1] == '.' && p[2] == '\0');
  if (p[0] == '.') return p[1] == '\0' || (is_separator(p[1]) && p[2] == '\0');
  return false;
}

int open_with_reset(Platform& platform, const char* path) {
  int handle = platform.open_create(path);
  if (handle < 0) {
    platform.set_attributes(path, kAttrReset);
    handle = platform.open_create(path);
  }
  return handle;
}

int read_answer(Platform& platform) {
  for (;;) {
    int key = platform.read_key();
    if (key == kKeyEndOfInput) return 'Q';
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    if (key == 'Y' || key == 'N' || key == 'A' || key == 'E' || key == 'Q') return key;
  }
}

}  // namespace

bool is_directory(Platform& platform, const char* path) {
  if (is_plain_current_or_root(path)) return true;
  if (path[0] != '\0' && path[1] == ':' && is_plain_current_or_root(path + 2)) return true;
  uint8_t attributes = 0;
  return platform.find_first(path, &attributes) && (attributes & kAttrDirectory) != 0;
}

namespace {

// A directory that was missing when looked for, made now. Another program
// extracting into the same place may have made it in between: then it is
// there, as wanted.
bool make_missing_directory(Platform& platform, const char* path) {
  return platform.make_directory(path) || is_directory(platform, path);
}

// known_missing: the directory was found missing just before, so one that
// stands there now was made in between.
bool make_directory_tree(Platform& platform, char* path, bool known_missing) {
  if (std::strcmp(path, ".") == 0) return true;
  if (known_missing ? make_missing_directory(platform, path) : platform.make_directory(path)) {
    return true;
  }
  // Look from the right for the nearest missing ancestor, make it with
  // whatever it lacks, then retry the whole path once.
  for (size_t i = std::strlen(path); i >= 1; --i) {
    if (!is_separator(path[i]) || path[i - 1] == ':') continue;
    char separator = path[i];
    path[i] = '\0';
    if (is_directory(platform, path)) {
      path[i] = separator;
      continue;
    }
    make_directory_tree(platform, path, true);
    path[i] = separator;
    if (make_missing_directory(platform, path)) return true;
    FatalError(kExitNoDirectory, kMsgNoDirectory);
  }
  // Every ancestor is there: one that was missing has been made meanwhile.
  if (known_missing && make_missing_directory(platform, path)) return true;
  FatalError(kExitNoDirectory, kMsgNoDirectory);
}

// The open found no directory on the file's path (rather than a file it
// may not replace in an existing one).
bool directory_missing(const Platform& platform) { return platform.error_number == kErrNotFound; }

}  // namespace

bool make_directories(Platform& platform, char* path) {
  return make_directory_tree(platform, path, false);
}

bool ask_overwrite(OutputFiles& files, const char* path) {
  Platform& platform = files.platform;
  int probe = platform.open_read(path);
  if (probe < 0) return true;
  platform.close_file(probe);
  if (files.overwrite_mode == OverwriteMode::always) return true;
  if (files.overwrite_mode == OverwriteMode::never) return false;

  platform.write_out(kOverwritePrompt);
  platform.write_out(path);
  platform.write_out(kOverwriteKeys);
  int answer = read_answer(platform);
  platform.write_out(kClearLine);
  switch (answer) {
    case 'Y':
      return true;
    case 'A':
      files.overwrite_mode = OverwriteMode::always;
      return true;
    case 'N':
      return false;
    case 'E':
      files.overwrite_mode = OverwriteMode::never;
      return false;
    default:  // 'Q'
      platform.write_out(kQuitText);
      exit_program(kExitQuit);
  }
}

int open_output(OutputFiles& files, char* path) {
  Platform& platform = files.platform;
  // Where nothing stands yet there is no question to ask: the file is made
  // at once, as the long way below would make it.
  int fresh = platform.open_new(path);
  if (fresh >= 0) return fresh;
  if (!ask_overwrite(files, path)) return -1;
  int handle = open_with_reset(platform, path);
  if (handle >= 0) return handle;

  char* last = nullptr;
  for (char* p = path; *p != '\0'; ++p) {
    if (is_separator(*p)) last = p;
  }
  if (last != nullptr) {
    char separator = *last;
    *last = '\0';
    make_directory_tree(platform, path, directory_missing(platform));
    *last = separator;
  }
  handle = open_with_reset(platform, path);
  if (handle >= 0) return handle;
  FatalError(platform.error_number, kMsgCannotWrite);
}

}  // namespace kx7
