#include "platform/linux_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/fatal.h"
#include "common/messages.h"
#include "platform/cp437.h"
#include "platform/dos_time.h"
#include "platform/key_input.h"

namespace kx7 {
namespace {

// The end handler and the signal handlers have no context argument; this
// is how they find the terminal to restore. Set by install().
LinuxPlatform* g_installed = nullptr;

// How long the byte after ESC may take to arrive (a lone Escape key sends
// nothing more), and then each further byte of the sequence or of a UTF-8
// character, which terminals send at once.
constexpr int kEscapeWaitMs = 50;
constexpr int kSequenceWaitMs = 200;
constexpr int kTimedOut = -2;
constexpr size_t kMaxCommand = 123;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

void write_all(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t written = write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nothing sensible left to do with console output
    bytes += written;
    n -= static_cast<size_t>(written);
  }
}

void write_all(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

[[noreturn]] void default_end(EndKind kind, int code, const char* message) {
  if (g_installed != nullptr) g_installed->restore_terminal();
  switch (kind) {
    case EndKind::fatal_error:
      if (g_installed != nullptr) {
        g_installed->write_text(Stream::err, kFatalPrefix);
        g_installed->write_text(Stream::err, message);
        g_installed->write_text(Stream::err, "\n");
      } else {
        write_all(2, kFatalPrefix);
        write_all(2, message);
        write_all(2, "\n");
      }
      break;
    case EndKind::out_of_memory:
      write_all(1, kMsgInternalError);
      code = kExitOutOfMemory;
      break;
    case EndKind::exit:
      break;
  }
  std::exit(code);
}

// The signal again with its default action. Blocked while its handler runs:
// delivered as the handler returns or unblocks it.
void raise_with_default_action(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE: the terminal back, then the default
// death by the same signal, so the parent sees how the program ended.
void on_ending_signal(int signal_number) {
  if (g_installed != nullptr) g_installed->restore_terminal();
  raise_with_default_action(signal_number);
}

void install_handler(int signal_number, void (*handler)(int)) {
  struct sigaction previous;
  if (sigaction(signal_number, nullptr, &previous) != 0) return;
  if (previous.sa_handler == SIG_IGN) return;  // nohup and friends keep theirs
  struct sigaction action = {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

// Ctrl-Z: the terminal back while stopped, key mode again when continued.
void on_stop_signal(int signal_number) {
  int saved_errno = errno;
  bool resume = g_installed != nullptr && g_installed->terminal_changed();
  if (g_installed != nullptr) g_installed->restore_terminal();
  raise_with_default_action(signal_number);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until SIGCONT
  install_handler(signal_number, on_stop_signal);
  if (resume) g_installed->reapply_terminal();
  errno = saved_errno;
}

// openat, not open: musl's open() follows every O_CLOEXEC open with an
// fcntl(F_SETFD) for kernels that ignored the flag; its openat() does not.
int open_host(const char* host_path, int flags, mode_t mode) {
  return openat(AT_FDCWD, host_path, flags | O_CLOEXEC, mode);
}

mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

int dos_error_number(int host_errno) {
  switch (host_errno) {
    case ENOENT:
    case ENOTDIR:
      return kErrNotFound;
    case ENAMETOOLONG:
    case ELOOP:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
      return kErrAccessDenied;
    case EBADF:
      return kErrBadHandle;
    case ENOMEM:
      return kErrNoMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrDiskFull;
    case EROFS:
      return kErrWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kErrDriveNotReady;
    case EIO:
    default:
      return kErrDevice;
  }
}

bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* chosen = nullptr;
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value != nullptr && value[0] != '\0') {
      chosen = value;
      break;
    }
  }
  if (chosen == nullptr) return false;
  for (const char* p = chosen; *p != '\0'; ++p) {
    if ((p[0] | 0x20) != 'u' || (p[1] | 0x20) != 't' || (p[2] | 0x20) != 'f') continue;
    if (p[3] == '8') return true;
    if (p[3] == '-' && p[4] == '8') return true;
  }
  return false;
}

bool own_file_path(const char* argv0, char* out, size_t capacity) {
  if (capacity == 0) return false;
  if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr) {
    size_t n = std::strlen(argv0);
    if (n + 1 > capacity) return false;
    std::memcpy(out, argv0, n + 1);
    return true;
  }
  ssize_t n = readlink("/proc/self/exe", out, capacity - 1);
  if (n <= 0 || static_cast<size_t>(n) >= capacity - 1) return false;
  out[n] = '\0';
  return true;
}

LinuxPlatform::~LinuxPlatform() {
  release_created_file();
  restore_terminal();
  if (g_installed == this) g_installed = nullptr;
}

void LinuxPlatform::install() {
  ensure_console();
  g_installed = this;
  set_end_handler(default_end);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    install_handler(signal_number, on_ending_signal);
  }
  install_handler(SIGTSTP, on_stop_signal);
}

void LinuxPlatform::ensure_console() {
  if (console_ready_) return;
  utf8_console_ =
      locale_is_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  input_is_terminal_ = isatty(0) == 1;
  raw_terminal_[0] = !utf8_console_ && isatty(1) == 1;
  raw_terminal_[1] = !utf8_console_ && isatty(2) == 1;
  console_ready_ = true;
}

int LinuxPlatform::fail(int host_errno) {
  error_number = dos_error_number(host_errno);
  return -1;
}

bool LinuxPlatform::locate(const char* dos_path, char* host, Location* at) {
  int number = 0;
  size_t below = HostPaths::kNotBelow;
  if (!paths_.map(dos_path, host, &number, &below)) {
    error_number = number;
    return false;
  }
  int host_errno = 0;
  if (tree_.locate(host, below, at, &host_errno)) return true;
  fail(host_errno);
  return false;
}

// --- Files. ---

// The probe of the overwrite question: it looks before it opens, so that a
// FIFO never blocks it and a device is never opened. A regular file is
// opened for reading; anything else that stands at the name but a
// directory (a link, a FIFO, a device, a file it may not read) counts as
// found, with a handle that is only good for closing.
int LinuxPlatform::open_read(const char* dos_path) {
  release_created_file();
  last_probe_found_ = false;
  char host[kMaxPath + 1];
  Location at;
  if (!locate(dos_path, host, &at)) return -1;
  struct stat status;
  if (fstatat(at.directory, at.leaf, &status, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  // DOS cannot open a directory as a file; neither can this.
  if (S_ISDIR(status.st_mode)) return fail(EISDIR);
  int fd = -1;
  if (S_ISREG(status.st_mode)) {
    fd = openat(at.directory, at.leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  if (fd < 0) fd = openat(at.directory, at.leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  last_probe_found_ = true;
  return fd;
}

int LinuxPlatform::open_read_host(const char* host_path) {
  int fd = open_host(host_path, O_RDONLY, 0);
  if (fd < 0) return fail(errno);
  // DOS cannot open a directory as a file; neither can this.
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(fd);
    error_number = kErrAccessDenied;
    return -1;
  }
  return fd;
}

namespace {

// A new regular file, made in one call; nothing is truncated or followed.
constexpr int kCreateNew = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

int LinuxPlatform::open_create(const char* dos_path) {
  release_created_file();
  bool try_exclusive = !last_probe_found_;
  last_probe_found_ = false;
  char host[kMaxPath + 1];
  Location at;
  if (!locate(dos_path, host, &at)) return -1;
  // Nearly every member is a new file. When the probe just before found
  // one, the exclusive create would only fail.
  int fd = -1;
  if (try_exclusive) {
    fd = openat(at.directory, at.leaf, kCreateNew, 0666);
    if (fd < 0 && errno != EEXIST) return fail(errno);
  }
  if (fd < 0) fd = replace_existing(at);
  if (fd < 0) return -1;
  created_.handle = fd;
  created_.closed = false;
  created_.mode_known = false;
  std::memcpy(created_.dos_path, dos_path, std::strlen(dos_path) + 1);
  return fd;
}

// Something stands at the name. A member that replaces a file gives the
// name a new file: the old inode, which another name may share, is never
// truncated or written. A link is replaced, never written through; a
// directory, a FIFO or a device is refused.
int LinuxPlatform::replace_existing(const Location& at) {
  struct stat status;
  if (fstatat(at.directory, at.leaf, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(status.st_mode)) return fail(EISDIR);
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) return fail(EACCES);
    // A file without write bits is read-only, for root as well; one whose
    // inode has other names is not this name's to keep.
    if (S_ISREG(status.st_mode) && status.st_nlink == 1 && (status.st_mode & kWriteBits) == 0) {
      return fail(EACCES);
    }
    if (unlinkat(at.directory, at.leaf, 0) != 0 && errno != ENOENT) return fail(errno);
  } else if (errno != ENOENT) {
    return fail(errno);
  }
  int fd = openat(at.directory, at.leaf, kCreateNew, 0666);
  if (fd < 0) return fail(errno);
  return fd;
}

int32_t LinuxPlatform::read_bytes(int handle, void* buffer, uint32_t n) {
  if (n > INT32_MAX) n = INT32_MAX;
  auto* bytes = static_cast<char*>(buffer);
  uint32_t got = 0;
  while (got < n) {
    ssize_t r = read(handle, bytes + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(errno);
    if (r == 0) break;
    got += static_cast<uint32_t>(r);
  }
  return static_cast<int32_t>(got);
}

int32_t LinuxPlatform::write_bytes(int handle, const void* buffer, uint32_t n) {
  if (n > INT32_MAX) n = INT32_MAX;
  const auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < n) {
    ssize_t r = write(handle, bytes + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    // A full disk shows as a short count; error_number stays as it was.
    if (r < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;
    if (r < 0) return fail(errno);
    if (r == 0) break;
    done += static_cast<uint32_t>(r);
  }
  return static_cast<int32_t>(done);
}

bool LinuxPlatform::seek_to(int handle, uint32_t position) {
  if (lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0) return fail(errno), false;
  return true;
}

void LinuxPlatform::close_file(int handle) {
  // The file just written stays open until its attributes are set through
  // it: nothing put at its name meanwhile can receive them.
  if (handle == created_.handle && !created_.closed) {
    created_.closed = true;
    return;
  }
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  if (close(handle) != 0) fail(errno);
}

void LinuxPlatform::release_created_file() {
  if (created_.handle >= 0 && created_.closed && close(created_.handle) != 0) fail(errno);
  created_.handle = -1;
}

uint32_t LinuxPlatform::file_length(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0) return fail(errno), 0;
  if (handle == created_.handle && !created_.closed) {
    created_.mode = status.st_mode;
    created_.mode_known = true;
  }
  if (status.st_size > static_cast<off_t>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(status.st_size);
}

namespace {

// The mode that the attribute word gives a file of mode `mode`.
mode_t mode_for(mode_t mode, uint16_t attributes) {
  mode &= 07777;
  if (attributes & kAttrReadOnly) return mode & ~kWriteBits;
  if ((mode & S_IWUSR) == 0) return mode | S_IWUSR | (kWriteBits & ~current_umask());
  return mode;
}

}  // namespace

// The member file that open_create opened and the caller has closed: its
// attributes go through the descriptor, whatever stands at its name now.
bool LinuxPlatform::apply_to_created_file(const char* dos_path, uint16_t attributes) {
  if (created_.handle < 0 || !created_.closed || std::strcmp(dos_path, created_.dos_path) != 0) {
    return false;
  }
  int fd = created_.handle;
  struct stat status;
  if (!created_.mode_known && fstat(fd, &status) == 0) {
    created_.mode = status.st_mode;
    created_.mode_known = true;
  }
  if (created_.mode_known) {
    mode_t wanted = mode_for(created_.mode, attributes);
    if (wanted != (created_.mode & 07777) && fchmod(fd, wanted) != 0) fail(errno);
  }
  release_created_file();
  return true;
}

void LinuxPlatform::set_attributes(const char* dos_path, uint16_t attributes) {
  if (apply_to_created_file(dos_path, attributes)) return;
  release_created_file();
  char host[kMaxPath + 1];
  Location at;
  if (!locate(dos_path, host, &at)) return;
  // Directories, links, FIFOs and devices keep their modes; hidden, system
  // and archive have no host form. A regular file is changed through a
  // descriptor of its own, never by name, and only while no other name
  // shares it.
  struct stat status;
  if (fstatat(at.directory, at.leaf, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fail(errno);
    return;
  }
  if (!S_ISREG(status.st_mode)) return;
  int fd = openat(at.directory, at.leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    fail(errno);
    return;
  }
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1) {
    mode_t wanted = mode_for(status.st_mode, attributes);
    if (wanted != (status.st_mode & 07777) && fchmod(fd, wanted) != 0) fail(errno);
  }
  close(fd);
}

void LinuxPlatform::set_file_time(int handle, uint16_t date, uint16_t time) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(dos_to_unix_time(date, time));
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (futimens(handle, times) != 0) fail(errno);
}

bool LinuxPlatform::make_directory(const char* dos_path) {
  char host[kMaxPath + 1];
  Location at;
  tree_.forget_missing();
  if (!locate(dos_path, host, &at)) return false;
  if (mkdirat(at.directory, at.leaf, 0777) != 0) return fail(errno), false;
  return true;
}

// Below the destination a link is an entry of its own, not a directory.
bool LinuxPlatform::find_first(const char* dos_path, uint8_t* attributes) {
  char host[kMaxPath + 1];
  Location at;
  if (!locate(dos_path, host, &at)) return false;
  struct stat status;
  int flags = at.below ? AT_SYMLINK_NOFOLLOW : 0;
  if (fstatat(at.directory, at.leaf, &status, flags) != 0) return fail(errno), false;
  if (S_ISDIR(status.st_mode)) {
    *attributes = kAttrDirectory;
  } else if (S_ISREG(status.st_mode) && (status.st_mode & kWriteBits) == 0) {
    *attributes = kAttrReadOnly;
  } else {
    *attributes = kAttrArchive;
  }
  return true;
}

void LinuxPlatform::set_case_folded_prefix(const char* dos_prefix) {
  paths_.set_case_folded_prefix(dos_prefix);
  tree_.reset();
}

// --- Console. ---

void LinuxPlatform::write_text(Stream stream, const char* text, size_t n) {
  ensure_console();
  int fd = stream == Stream::out ? 1 : 2;
  if (!utf8_console_ && !raw_terminal_[fd - 1]) {
    write_all(fd, text, n);
    return;
  }
  if (!utf8_console_) {
    write_masked(fd, text, n);
    return;
  }
  char buffer[1024];
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    if (used + 4 > sizeof(buffer)) {
      write_all(fd, buffer, used);
      used = 0;
    }
    used += cp437_to_utf8(static_cast<uint8_t>(text[i]), buffer + used, Cp437Form::glyph);
  }
  write_all(fd, buffer, used);
}

// A name or banner byte must never drive a terminal: without a UTF-8 console
// to show glyphs, the escape byte that starts every control sequence becomes
// "?" on a terminal (the system's own texts hold none). Pipes and files still
// get the raw bytes.
void LinuxPlatform::write_masked(int fd, const char* text, size_t n) {
  char buffer[1024];
  while (n != 0) {
    size_t part = n < sizeof(buffer) ? n : sizeof(buffer);
    for (size_t i = 0; i < part; ++i) buffer[i] = text[i] == '\x1b' ? '?' : text[i];
    write_all(fd, buffer, part);
    text += part;
    n -= part;
  }
}

bool LinuxPlatform::host_text_to_dos(const char* host_text, char* dos_text, size_t capacity) {
  ensure_console();
  size_t n = std::strlen(host_text);
  const char* problem = nullptr;
  if (utf8_console_) {
    size_t bad = 0;
    if (!utf8_text_to_cp437(host_text, dos_text, capacity, &bad)) {
      problem = bad < n ? "\" holds a character that is not UTF-8 or has no DOS (CP437) form\n"
                        : "\" is too long\n";
    }
  } else if (n + 1 > capacity) {
    problem = "\" is too long\n";
  } else {
    std::memcpy(dos_text, host_text, n + 1);
  }
  if (problem == nullptr) return true;
  write_all(2, "The text \"");
  write_all(2, host_text, n);
  write_all(2, problem);
  return false;
}

void LinuxPlatform::restore_terminal() {
  if (terminal_changed_ && terminal_saved_) tcsetattr(0, TCSANOW, &saved_terminal_);
  terminal_changed_ = 0;
}

bool LinuxPlatform::terminal_changed() const { return terminal_changed_ != 0; }

void LinuxPlatform::reapply_terminal() {
  // Continued in the background, the terminal belongs to the shell; the
  // next read sets it up again (and is stopped until in the foreground).
  if (tcgetpgrp(0) != getpgrp()) return;
  terminal_changed_ = 1;
  tcsetattr(0, TCSANOW, &active_terminal_);
}

bool LinuxPlatform::save_terminal() {
  if (terminal_saved_) return true;
  if (tcgetattr(0, &saved_terminal_) != 0) return false;
  terminal_saved_ = 1;
  return true;
}

bool LinuxPlatform::apply_terminal(const struct termios& mode) {
  active_terminal_ = mode;
  // Marked first, so that a signal arriving in between still restores.
  terminal_changed_ = 1;
  // TCSANOW keeps keys typed ahead.
  if (tcsetattr(0, TCSANOW, &mode) == 0) return true;
  restore_terminal();
  return false;
}

// Keys one at a time without echo; ISIG stays on, so Ctrl-C and Ctrl-\ end
// the program as signals (with the terminal restored) and Ctrl-Z stops it.
bool LinuxPlatform::enter_key_mode() {
  if (terminal_changed_ && key_mode_) return true;
  if (!save_terminal()) return false;
  struct termios keys = saved_terminal_;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  keys.c_lflag |= ISIG;
  keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  key_mode_ = apply_terminal(keys);
  return key_mode_;
}

// The line is typed with the terminal's own editing, echoed.
void LinuxPlatform::enter_line_mode() {
  key_mode_ = false;
  if (!save_terminal()) return;
  struct termios line = saved_terminal_;
  line.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG;
  line.c_iflag |= ICRNL;
  line.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
  if (std::memcmp(&line, &saved_terminal_, sizeof(line)) == 0) {
    restore_terminal();
  } else {
    apply_terminal(line);
  }
}

// One byte of standard input: 0..255, kKeyEndOfInput at its end or on an
// error, kTimedOut when timeout_ms (>= 0) passed without one.
int LinuxPlatform::read_input_byte(int timeout_ms) {
  if (timeout_ms >= 0) {
    struct pollfd input = {0, POLLIN, 0};
    int ready;
    do {
      ready = poll(&input, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return kTimedOut;
  }
  unsigned char byte;
  for (;;) {
    ssize_t r = read(0, &byte, 1);
    if (r == 1) return byte;
    if (r < 0 && errno == EINTR) continue;
    return kKeyEndOfInput;
  }
}

int LinuxPlatform::read_terminal_key() {
  int c = read_input_byte(-1);
  if (c < 0) return kKeyEndOfInput;
  if (c == '\r' || c == '\n') return 13;
  if (c == 0x7F) return 8;  // the Backspace key
  KeyCodes codes = {0, kScanUnknown};
  if (c == 0x1B) {
    int next = read_input_byte(kEscapeWaitMs);
    if (next < 0) return 27;
    if (next == '[' || next == 'O') {
      char sequence[16];
      size_t n = 0;
      sequence[n++] = static_cast<char>(next);
      bool complete = false;
      // An over-long sequence is read up to its final byte and dropped.
      for (size_t total = 1; !complete; ++total) {
        int byte = read_input_byte(kSequenceWaitMs);
        if (byte < 0) break;
        complete = ends_key_sequence(sequence[0], total, n > 1 ? sequence[1] : '\0',
                                     static_cast<unsigned char>(byte));
        if (n < sizeof(sequence)) {
          sequence[n++] = static_cast<char>(byte);
        } else {
          n = sizeof(sequence) + 1;
        }
        if (total > 64) break;
      }
      if (complete && n <= sizeof(sequence)) codes = decode_key_sequence(sequence, n);
    }
    // ESC with any other byte (Alt and a key) is one key unknown here.
  } else if (utf8_console_ && c >= 0xC2 && c <= 0xF4) {
    char character[4] = {static_cast<char>(c)};
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    size_t got = 1;
    while (got < length) {
      int byte = read_input_byte(kSequenceWaitMs);
      if (byte < 0) break;
      character[got++] = static_cast<char>(byte);
    }
    uint8_t code;
    if (got == length && utf8_to_cp437(character, length, &code) == length) return code;
  } else {
    return c;
  }
  if (codes.second >= 0) pending_code_ = codes.second;
  return codes.first;
}

int LinuxPlatform::read_key() {
  ensure_console();
  if (pending_code_ >= 0) {
    int code = pending_code_;
    pending_code_ = -1;
    return code;
  }
  if (input_is_terminal_ && enter_key_mode()) return read_terminal_key();
  int c = read_input_byte(-1);
  if (c < 0) return kKeyEndOfInput;
  return c == '\n' ? 13 : c;
}

// Reads up to the line end byte by byte, so that no byte meant for a later
// read_key is taken.
bool LinuxPlatform::read_host_line(char* buffer, size_t capacity) {
  // Raw bytes of the line; what does not fit is read and dropped.
  char raw[4 * (kMaxPath + 1)];
  size_t n = 0;
  bool any = false;
  for (;;) {
    int c = read_input_byte(-1);
    if (c < 0) {
      if (!any) return false;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (n < sizeof(raw)) raw[n++] = static_cast<char>(c);
  }
  if (n > 0 && raw[n - 1] == '\r') --n;
  if (capacity == 0) return true;
  size_t out = 0;
  bool replaced = false;
  for (size_t i = 0; i < n && out + 1 < capacity;) {
    uint8_t code = static_cast<uint8_t>(raw[i]);
    size_t used = 1;
    if (utf8_console_) {
      used = utf8_to_cp437(raw + i, n - i, &code);
      if (used == 0) {
        // Invalid or without a CP437 form: one "_" for the whole character.
        char32_t unused;
        used = decode_utf8(raw + i, n - i, &unused);
        if (used == 0) used = 1;
        code = '_';
        replaced = true;
      }
    }
    buffer[out++] = static_cast<char>(code);
    i += used;
  }
  buffer[out] = '\0';
  if (replaced) write_all(2, "Characters without a DOS (CP437) form became \"_\"\n");
  return true;
}

bool LinuxPlatform::read_line(char* buffer, size_t capacity) {
  ensure_console();
  if (!input_is_terminal_) return read_host_line(buffer, capacity);
  bool was_key_mode = terminal_changed_ && key_mode_;
  enter_line_mode();
  bool got = read_host_line(buffer, capacity);
  if (was_key_mode) {
    enter_key_mode();
  } else {
    restore_terminal();
  }
  return got;
}

// --- Commands. ---

void LinuxPlatform::run_command(const char* command) {
  const char* comspec = std::getenv("COMSPEC");
  if (comspec == nullptr || comspec[0] == '\0') return;
  if (std::strlen(command) > kMaxCommand) return;
  // The interpreter gets the terminal as it was found. Like system(), the
  // program itself ignores Ctrl-C and Ctrl-\ while it waits.
  restore_terminal();
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_interrupt, old_quit;
  sigaction(SIGINT, &ignore, &old_interrupt);
  sigaction(SIGQUIT, &ignore, &old_quit);
  pid_t child = fork();
  if (child == 0) {
    sigaction(SIGINT, &old_interrupt, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    char switch_c[] = "/c";
    char* argv[] = {const_cast<char*>(comspec), switch_c, const_cast<char*>(command), nullptr};
    // COMSPEC names a file; a bare name is looked up in PATH.
    if (std::strchr(comspec, '/') != nullptr) {
      execv(comspec, argv);
    } else {
      execvp(comspec, argv);
    }
    _exit(127);
  }
  if (child < 0) {
    fail(errno);
  } else {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &old_interrupt, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
}

}  // namespace kx7
