// The Linux platform's console: CP437 text on a UTF-8 or raw console,
// terminal keys and lines, and the terminal restored as it was found.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/cp437.h"
#include "platform/key_input.h"
#include "platform/linux_io.h"
#include "platform/linux_platform.h"

namespace kx7 {
namespace {

// How long the byte after ESC may take to arrive (a lone Escape key sends
// nothing more), and then each further byte of the sequence or of a UTF-8
// character, which terminals send at once.
constexpr int kEscapeWaitMs = 50;
constexpr int kSequenceWaitMs = 200;
constexpr int kTimedOut = -2;
constexpr int kEscapeByte = 0x1B;

}  // namespace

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

bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* chosen = nullptr;
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value != nullptr && value[0] != '\0') {
      chosen = value;
      break;
    }
  }
  // No locale at all (a bare container, a service): terminals are UTF-8
  // nearly everywhere now, and raw CP437 would show as mojibake.
  if (chosen == nullptr) return true;
  for (const char* p = chosen; *p != '\0'; ++p) {
    if ((p[0] | 0x20) != 'u' || (p[1] | 0x20) != 't' || (p[2] | 0x20) != 'f') continue;
    if (p[3] == '8') return true;
    if (p[3] == '-' && p[4] == '8') return true;
  }
  return false;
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
  unmapped_character_ = false;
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
    unmapped_character_ = got == length;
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
    // Escape discards what was typed before it, as at the terminal.
    if (c == kEscapeByte) {
      n = 0;
      continue;
    }
    if (n < sizeof(raw)) raw[n++] = static_cast<char>(c);
  }
  if (n > 0 && raw[n - 1] == '\r') --n;
  if (capacity == 0) return true;
  size_t out = 0;
  bool replaced = false;
  for (size_t i = 0; i < n && out + 1 < capacity;) {
    uint8_t code = static_cast<uint8_t>(raw[i]);
    size_t used = 1;
    if (utf8_console_) used = utf8_to_cp437_or_blank(raw + i, n - i, &code, &replaced);
    buffer[out++] = static_cast<char>(code);
    i += used;
  }
  buffer[out] = '\0';
  if (replaced) write_all(2, "Characters without a DOS (CP437) form became \"_\"\n");
  return true;
}

namespace {

constexpr int kKeyBackspace = 8;
constexpr int kKeyEnter = 13;
constexpr int kKeyCtrlD = 4;
constexpr int kKeyCtrlU = 21;
constexpr int kKeyEscape = 27;
constexpr char kRubOut[] = "\b \b";

}  // namespace

// Terminal controls, not text: written as they are, never as glyphs.
void LinuxPlatform::rub_out(size_t n) {
  for (size_t i = 0; i < n; ++i) write_all(1, kRubOut, sizeof kRubOut - 1);
}

// A line typed on the terminal, edited as the DOS line input edits it:
// characters are echoed, Backspace takes the last one back, Escape (and
// Ctrl-U) discards the line typed so far with the prompt left standing,
// and keys without a character (arrows, function keys) do nothing. Enter
// ends the line; Ctrl-D on an empty line ends the input.
bool LinuxPlatform::read_terminal_line(char* buffer, size_t capacity) {
  size_t n = 0;
  bool replaced = false;
  for (;;) {
    int code = read_terminal_key();
    if (code == kKeyEndOfInput || (code == kKeyCtrlD && n == 0)) {
      if (n == 0) return false;
      break;
    }
    if (code == kKeyEnter) break;
    char c = static_cast<char>(code);
    if (code == 0) {
      pending_code_ = -1;  // the key's second code
      if (!unmapped_character_) continue;
      c = '_';  // a character without a CP437 form
      replaced = true;
    } else if (code == kKeyBackspace) {
      if (n > 0) rub_out(1), --n;
      continue;
    } else if (code == kKeyEscape || code == kKeyCtrlU) {
      rub_out(n);
      n = 0;
      continue;
    } else if (code < 0x20 || code == 0x7F) {
      continue;  // no control code belongs in a typed name
    }
    if (n + 1 >= capacity) continue;
    buffer[n++] = c;
    write_text(Stream::out, &c, 1);
  }
  buffer[n] = '\0';
  write_text(Stream::out, "\n", 1);
  if (replaced) write_all(2, "Characters without a DOS (CP437) form became \"_\"\n");
  return true;
}

bool LinuxPlatform::read_line(char* buffer, size_t capacity) {
  ensure_console();
  if (!input_is_terminal_ || capacity == 0) return read_host_line(buffer, capacity);
  bool was_key_mode = terminal_changed_ && key_mode_;
  // A terminal that cannot be set is read as a pipe is.
  if (!enter_key_mode()) return read_host_line(buffer, capacity);
  bool got = read_terminal_line(buffer, capacity);
  if (!was_key_mode) restore_terminal();
  return got;
}

}  // namespace kx7
