// The setup program's two command lines, carried out by the host when no
// DOS command interpreter is named (COMSPEC unset, as on every Linux):
//
//   DEST\SEASTART DEST\            runs the file SEASTART (or SEASTART.SH,
//                                  any case) of the destination, with the
//                                  destination's host path as its argument;
//   DEL DEST\SEASTART.* > NUL      removes every SEASTART.* there.
//
// Neither follows a link: the program run and the files removed are entries
// of the destination itself. Any other command line runs nothing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/decimal.h"
#include "platform/linux_platform.h"

extern char** environ;

namespace kx7 {
namespace {

constexpr char kStartCommand[] = "SEASTART ";
constexpr char kDeleteVerb[] = "DEL ";
constexpr char kDeleteObject[] = "SEASTART.* > NUL";
constexpr char kSetupName[] = "SEASTART";
constexpr size_t kSetupNameLength = sizeof kSetupName - 1;
constexpr size_t kMaxName = 255;

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// `name` begins with `upper` (upper case) but for the case of ASCII letters.
bool starts_folded(const char* name, const char* upper) {
  for (; *upper != '\0'; ++name, ++upper) {
    if (ascii_upper(*name) != *upper) return false;
  }
  return true;
}

bool is_setup_program(const char* name) {
  if (!starts_folded(name, kSetupName)) return false;
  const char* rest = name + kSetupNameLength;
  return *rest == '\0' || (starts_folded(rest, ".SH") && rest[3] == '\0');
}

// What DEL SEASTART.* matches: the name with any extension, or none.
bool is_setup_file(const char* name) {
  if (!starts_folded(name, kSetupName)) return false;
  const char* rest = name + kSetupNameLength;
  return *rest == '\0' || *rest == '.';
}

bool text_at(const char* text, size_t* at, const char* piece, size_t n) {
  if (std::strncmp(text + *at, piece, n) != 0) return false;
  *at += n;
  return true;
}

bool is_start_command(const char* command, const char* prefix) {
  size_t n = std::strlen(prefix), at = 0;
  return text_at(command, &at, prefix, n) &&
         text_at(command, &at, kStartCommand, sizeof kStartCommand - 1) &&
         text_at(command, &at, prefix, n) && command[at] == '\0';
}

bool is_delete_command(const char* command, const char* prefix) {
  size_t n = std::strlen(prefix), at = 0;
  return text_at(command, &at, kDeleteVerb, sizeof kDeleteVerb - 1) &&
         text_at(command, &at, prefix, n) &&
         text_at(command, &at, kDeleteObject, sizeof kDeleteObject - 1) && command[at] == '\0';
}

bool regular_entry(int directory, const char* name) {
  struct stat status;
  return fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

// A listing of the directory on a descriptor of its own (closedir closes
// it), so that `directory` stays open for the *at() calls.
DIR* open_listing(int directory) {
  int fd = dup(directory);
  if (fd < 0) return nullptr;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) close(fd);
  return listing;
}

// The smallest name of a regular file that `wanted` accepts, so that the
// choice does not depend on the order the file system lists entries in.
bool find_entry(int directory, bool (*wanted)(const char*), char* found) {
  DIR* listing = open_listing(directory);
  if (listing == nullptr) return false;
  bool have = false;
  while (const dirent* entry = readdir(listing)) {
    if (!wanted(entry->d_name) || !regular_entry(directory, entry->d_name)) continue;
    size_t n = std::strlen(entry->d_name);
    if (n <= kMaxName && (!have || std::strcmp(entry->d_name, found) < 0)) {
      std::memcpy(found, entry->d_name, n + 1);
      have = true;
    }
  }
  closedir(listing);
  return have;
}

struct SetupCall {
  int fd;
  bool program;
  const char* destination;
};

void exec_setup(const void* context) {
  const auto* call = static_cast<const SetupCall*>(context);
  // The checked file by its descriptor: "/dev/fd/N".
  char self[32] = "/dev/fd/";
  char digits[kDecimalCapacity];
  const char* number = decimal_digits(static_cast<unsigned>(call->fd), digits);
  std::memcpy(self + 8, number, std::strlen(number) + 1);
  char* destination = const_cast<char*>(call->destination);
  if (call->program) {
    char* argv[] = {self, destination, nullptr};
    fexecve(call->fd, argv, environ);
  } else {
    char shell[] = "/bin/sh";
    char* argv[] = {shell, self, destination, nullptr};
    execv(shell, argv);
  }
}

}  // namespace

void LinuxPlatform::run_setup_command(const char* command) {
  const char* prefix = paths_.case_folded_prefix();
  bool start = is_start_command(command, prefix);
  if (!start && !is_delete_command(command, prefix)) return;
  char host[kMaxPath + 1];
  int directory = open_destination_listing(host);
  if (directory < 0) return;
  if (start) {
    start_setup(directory, host);
  } else {
    delete_setup(directory);
  }
  close(directory);
}

// The destination as the user named it (followed, as every use of it is).
int LinuxPlatform::open_destination_listing(char* host) {
  int number = 0;
  if (!paths_.map(paths_.case_folded_prefix(), host, &number)) {
    error_number = number;
    return -1;
  }
  if (host[0] == '\0') std::memcpy(host, ".", 2);
  int directory = openat(AT_FDCWD, host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) fail(errno);
  return directory;
}

// A script ("#!") or an ELF file is run as a program, made executable
// first; any other text goes to /bin/sh. The file is run through the
// descriptor that was checked, never by name again.
void LinuxPlatform::start_setup(int directory, const char* destination_host) {
  char name[kMaxName + 1];
  if (!find_entry(directory, is_setup_program, name)) return;
  // Inherited by the child: the program is run from it.
  int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    fail(errno);
    return;
  }
  struct stat status;
  char magic[4] = {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && pread(fd, magic, 4, 0) >= 0) {
    bool program = (magic[0] == '#' && magic[1] == '!') || std::memcmp(magic,
                                                                       "\x7f"
                                                                       "ELF",
                                                                       4) == 0;
    // Executable wherever it is readable.
    mode_t mode = status.st_mode & 07777;
    if (program && fchmod(fd, mode | ((mode & 0444) >> 2)) != 0) fail(errno);
    SetupCall call = {fd, program, destination_host};
    run_child(exec_setup, &call);
  }
  close(fd);
}

void LinuxPlatform::delete_setup(int directory) {
  DIR* listing = open_listing(directory);
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    if (!is_setup_file(entry->d_name)) continue;
    struct stat status;
    if (fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // DEL removes files; a link goes itself, its target stays.
    if (S_ISDIR(status.st_mode)) continue;
    if (unlinkat(directory, entry->d_name, 0) != 0) fail(errno);
  }
  closedir(listing);
}

}  // namespace kx7
