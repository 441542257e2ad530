// The platform contract on Linux.
//
// The host mapping in one place (docs/architecture.md, "Host mapping"):
// DOS paths through HostPaths, CP437 console text through cp437.h, DOS
// date and time words through dos_time.h, terminal keys through
// key_input.h, host errors through dos_error_number.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "common/types.h"
#include "platform/confined_tree.h"
#include "platform/host_path.h"
#include "platform/platform.h"

namespace kx7 {

class LinuxPlatform final : public Platform {
 public:
  LinuxPlatform() = default;
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;
  // Restores the terminal.
  ~LinuxPlatform();

  // Called first by the program: decides the console's character set and
  // installs the default end handler and the signal handlers, all of which
  // restore the terminal on the way out.
  void install();

  int open_read(const char* dos_path) override;
  int open_read_host(const char* host_path) override;
  int open_create(const char* dos_path) override;
  int open_new(const char* dos_path) override;
  int32_t read_bytes(int handle, void* buffer, uint32_t n) override;
  int32_t write_bytes(int handle, const void* buffer, uint32_t n) override;
  bool seek_to(int handle, uint32_t position) override;
  void close_file(int handle) override;
  uint32_t file_length(int handle) override;
  void set_attributes(const char* dos_path, uint16_t attributes) override;
  void set_file_time(int handle, uint16_t date, uint16_t time) override;
  bool make_directory(const char* dos_path) override;
  bool find_first(const char* dos_path, uint8_t* attributes) override;
  int read_key() override;
  bool read_line(char* buffer, size_t capacity) override;
  void write_text(Stream stream, const char* text, size_t n) override;
  using Platform::write_text;
  void run_command(const char* command) override;
  void set_case_folded_prefix(const char* dos_prefix, const char* spelling) override;
  using Platform::set_case_folded_prefix;
  bool set_host_destination(const char* host_path, char* dos_prefix, size_t capacity) override;
  bool host_text_to_dos(const char* host_text, char* dos_text, size_t capacity) override;
  void use_host_names(bool host_names) override { paths_.set_host_names(host_names); }
  void set_mode(const char* dos_path, uint16_t mode) override;
  void set_unix_time(int handle, int64_t seconds) override;
  Entry entry_at(const char* dos_path) override;
  bool make_link(const char* dos_path, const char* target) override;

  // Directories below the destination are reached as on a kernel without
  // openat2, one O_NOFOLLOW open at a time.
  void use_component_walk() { tree_.use_component_walk(); }

  // Puts the terminal back as it was found; safe in a signal handler.
  void restore_terminal();
  // For the stop signal: whether the terminal is set differently from how
  // it was found, and setting it so again after the stop.
  bool terminal_changed() const;
  void reapply_terminal();

 private:
  void ensure_console();
  void write_masked(int fd, const char* text, size_t n);
  bool locate(const char* dos_path, char* host, Location* at);
  void run_child(void (*exec)(const void*), const void* context);
  void run_setup_command(const char* command);
  int open_destination_listing(char* host);
  void start_setup(int directory, const char* destination_host);
  void delete_setup(int directory);
  int replace_existing(const Location& at);
  int remember_created(int fd, const char* dos_path);
  mode_t file_umask();
  bool apply_to_created_file(const char* dos_path, uint16_t attributes);
  void release_created_file();
  int fail(int host_errno);
  bool save_terminal();
  bool apply_terminal(const struct termios& mode);
  bool enter_key_mode();
  void rub_out(size_t n);
  bool read_terminal_line(char* buffer, size_t capacity);
  int read_terminal_key();
  int read_input_byte(int timeout_ms);
  bool read_host_line(char* buffer, size_t capacity);

  HostPaths paths_;
  ConfinedTree tree_;
  // The file open_create opened last, until set_attributes asks about it:
  // its handle (-1: none), DOS path, whether the caller has closed it (the
  // descriptor is then kept until its attributes are set through it), its
  // mode as file_length saw it, and its length: a new file written in
  // order from its start, with no look at it needed.
  struct CreatedFile {
    int handle = -1;
    bool closed = false;
    bool mode_known = false;
    bool length_known = false;
    mode_t mode = 0;
    uint32_t length = 0;
    char dos_path[kMaxPath + 1] = {};
  };
  CreatedFile created_;
  // The process's umask, read once: reading it means setting it, which
  // another thread's file creation must never see.
  mode_t umask_ = 0;
  bool umask_known_ = false;
  // Whether the last open_read found a file: the overwrite probe before
  // open_create. Only chooses which open open_create tries first.
  bool last_probe_found_ = false;
  bool console_ready_ = false;
  bool utf8_console_ = false;
  // Raw CP437 output that reaches a terminal: control bytes are masked there.
  bool raw_terminal_[2] = {false, false};
  bool input_is_terminal_ = false;
  // The terminal as found, saved before it is first changed, and the mode
  // set now (keys: one at a time without echo; a line: canonical, echo).
  struct termios saved_terminal_ = {};
  struct termios active_terminal_ = {};
  volatile sig_atomic_t terminal_saved_ = 0;
  volatile sig_atomic_t terminal_changed_ = 0;
  bool key_mode_ = false;
  // Second code of a key that delivers two (0, then a scan code).
  int pending_code_ = -1;
  // The last key read was a typed character without a CP437 form.
  bool unmapped_character_ = false;
};

// The DOS error number of a host errno value; never 0.
int dos_error_number(int host_errno);

// Whether the locale's character set is UTF-8, from the first non-empty of
// LC_ALL, LC_CTYPE and LANG (any may be null); with none set, it is.
bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

// The host path of the program's own file: argument 0 when it holds a "/",
// else (found through PATH) the real path of /proc/self/exe. False when it
// cannot be had or does not fit.
bool own_file_path(const char* argv0, char* out, size_t capacity);

}  // namespace kx7
