// The operating-system services that the rest of the system calls.
//
// One contract, one host implementation (linux_platform.h) and one fake for
// tests (tests/support/fake_platform.h). Paths handed to the *_path
// operations are DOS paths: CP437 bytes, "\" (and on this host also "/") as
// separators, an optional drive letter and colon. The host mapping (how such
// a path, an attribute word, a date word or a key becomes the host's own)
// lives only in the implementations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kx7 {

enum class Stream { out, err };

// DOS attribute bits.
inline constexpr uint16_t kAttrReadOnly = 0x01;
inline constexpr uint16_t kAttrHidden = 0x02;
inline constexpr uint16_t kAttrSystem = 0x04;
inline constexpr uint16_t kAttrDirectory = 0x10;
inline constexpr uint16_t kAttrArchive = 0x20;

// read_key's answer when standard input has ended: every question then takes
// its quit answer (the menu Escape, the other questions "Q").
inline constexpr int kKeyEndOfInput = -1;

// Error numbers a failing operation leaves in error_number.
inline constexpr int kErrNotFound = 2;
inline constexpr int kErrPathNotFound = 3;  // also a host path that is too long
inline constexpr int kErrTooManyFiles = 4;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrBadHandle = 6;
inline constexpr int kErrNoMemory = 8;
inline constexpr int kErrInvalidDrive = 22;
inline constexpr int kErrDiskFull = 28;  // as a short write reports it
inline constexpr int kErrWriteProtected = 30;
inline constexpr int kErrDevice = 40;  // also every host error not named here
inline constexpr int kErrDriveNotReady = 44;

// run_command runs no command longer than this.
inline constexpr size_t kMaxCommandLength = 123;

class Platform {
 public:
  // Error number of the most recent failed operation; stays until the next
  // failure.
  int error_number = 0;

  // --- Files. Handles are >= 0; -1 means failure (error_number set). ---

  // Existing file, read only. DOS path.
  virtual int open_read(const char* dos_path) = 0;
  // The archive and its volume files: a host path, used as given.
  virtual int open_read_host(const char* host_path) = 0;
  // Create or truncate to 0 bytes, read and write; fails for a read-only
  // file. A symbolic link standing at the path is never written through.
  virtual int open_create(const char* dos_path) = 0;
  // A file made only where nothing stands at the path and its folder
  // exists: nearly every member, in one call. Otherwise -1 with nothing
  // changed, and the caller goes the long way (probe, question, folders).
  virtual int open_new(const char* dos_path) {
    (void)dos_path;
    return -1;
  }
  // Count read, 0 at the end of the file, -1 on error.
  virtual int32_t read_bytes(int handle, void* buffer, uint32_t n) = 0;
  // Count written; below n when the disk is full (error_number may then
  // stay as it was).
  virtual int32_t write_bytes(int handle, const void* buffer, uint32_t n) = 0;
  virtual bool seek_to(int handle, uint32_t position) = 0;
  virtual void close_file(int handle) = 0;
  // Length in bytes; the position is unchanged.
  virtual uint32_t file_length(int handle) = 0;
  virtual void set_attributes(const char* dos_path, uint16_t attributes) = 0;
  // DOS date and time words, local time; set through the open handle.
  virtual void set_file_time(int handle, uint16_t date, uint16_t time) = 0;
  // One level.
  virtual bool make_directory(const char* dos_path) = 0;
  // Found or not; on success *attributes holds the entry's attribute byte
  // (kAttrDirectory for a directory).
  virtual bool find_first(const char* dos_path, uint8_t* attributes) = 0;

  // --- Console. ---

  // One key code 0..255 without echo (0 then a scan code for keys without
  // a character), or kKeyEndOfInput.
  virtual int read_key() = 0;
  // One line of standard input without its end, at most capacity - 1 bytes
  // plus a NUL. Returns false, leaving buffer as it was, when input ended
  // before any character.
  virtual bool read_line(char* buffer, size_t capacity) = 0;
  // CP437 text, written at once.
  virtual void write_text(Stream stream, const char* text, size_t n) = 0;
  void write_text(Stream stream, const char* text) { write_text(stream, text, std::strlen(text)); }
  void write_out(const char* text) { write_text(Stream::out, text); }

  // --- Commands. ---

  // Runs the interpreter named by COMSPEC with "/c" and the command; waits.
  // Nothing runs when COMSPEC is unset or the command exceeds 123 characters.
  virtual void run_command(const char* command) = 0;

  // --- Host mapping. ---

  // The components of this DOS prefix (the destination) are matched
  // case-insensitively against existing entries; components behind it are
  // used exactly as stored. Empty: no such prefix. `spelling`, when given,
  // is the prefix as the user gave it (the same text but for the case of
  // its letters): a component that exists in no case is made so.
  virtual void set_case_folded_prefix(const char* dos_prefix, const char* spelling) = 0;
  void set_case_folded_prefix(const char* dos_prefix) {
    set_case_folded_prefix(dos_prefix, nullptr);
  }

  // The destination as a host path, used exactly as given: no case folding
  // and no CP437 on the way, so it may hold any character. Writes to
  // `dos_prefix` (capacity bytes) the DOS form that stands for it in the
  // paths handed to the other operations and in what the program prints:
  // "\" for each "/", a "\" at the end, the characters as CP437, "_" for
  // one without a CP437 form, a "\" or a ":". False when it does not fit.
  virtual bool set_host_destination(const char* host_path, char* dos_prefix, size_t capacity) = 0;

  // Text from the host (a command-line argument) as CP437. False, with a
  // clear message already written, when a character has no CP437 form or
  // the result does not fit.
  virtual bool host_text_to_dos(const char* host_text, char* dos_text, size_t capacity) = 0;

  // --- What an archive's extension record adds. A host without these
  // keeps the defaults, which do nothing. ---

  // While set, the part of a DOS path below the destination is taken as
  // the host's own bytes (a UTF-8 name) rather than as CP437.
  virtual void use_host_names(bool host_names) { (void)host_names; }
  // The permission bits (within 0777, less the umask) of the file that
  // open_create made last and the caller has closed, before set_attributes.
  virtual void set_mode(const char* dos_path, uint16_t mode) {
    (void)dos_path;
    (void)mode;
  }
  // The modification time in seconds since 1970 UTC, through the handle.
  virtual void set_unix_time(int handle, int64_t seconds) {
    (void)handle;
    (void)seconds;
  }
  // What stands at a path, never following a link at its end.
  enum class Entry : uint8_t { absent, file, directory, link, other, unreachable };
  virtual Entry entry_at(const char* dos_path) {
    (void)dos_path;
    return Entry::unreachable;
  }
  // A symbolic link at the path (replacing a file or link standing there)
  // holding `target` as given. False with error_number set on failure.
  virtual bool make_link(const char* dos_path, const char* target) {
    (void)dos_path;
    (void)target;
    return false;
  }

 protected:
  ~Platform() = default;
};

}  // namespace kx7
