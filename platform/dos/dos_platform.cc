#include "platform/dos/dos_platform.h"

#include <cstring>

#include "common/fatal.h"
#include "common/messages.h"
#include "platform/dos/dos_calls.h"

namespace kx7 {
namespace {

// Below 64 KB and a multiple of 16, so that every chunk stays in the one
// segment its far pointer names.
constexpr uint32_t kChunk = 0xF000;

constexpr int kStdin = 0, kStdout = 1, kStderr = 2;
constexpr uint8_t kEscapeByte = 27;

// Find-first's mask: every entry but the volume label, which some DOS
// versions answer alone when asked for.
constexpr uint16_t kFindMask =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;

[[noreturn]] void end_program(EndKind kind, int code, const char* message) {
  switch (kind) {
    case EndKind::fatal_error:
      dos::write_handle(kStderr, kFatalPrefix, std::strlen(kFatalPrefix));
      dos::write_handle(kStderr, message, std::strlen(message));
      dos::write_handle(kStderr, "\n", 1);
      break;
    case EndKind::out_of_memory:
      dos::write_handle(kStdout, kMsgInternalError, std::strlen(kMsgInternalError));
      code = kExitOutOfMemory;
      break;
    case EndKind::exit:
      break;
  }
  dos::exit_with(code);
}

// Writes n raw bytes in chunks; never a zero-length write, which would
// truncate the file.
int32_t write_raw(int handle, const uint8_t* bytes, uint32_t n, int& error) {
  uint32_t done = 0;
  while (done < n) {
    const uint32_t step = n - done < kChunk ? n - done : kChunk;
    dos::Registers r;
    r.ebx = static_cast<uint32_t>(handle);
    r.ecx = step;
    if (!dos::call_with(0x40, r, bytes + done)) {
      error = static_cast<int>(r.eax & 0xFFFF);
      break;
    }
    const uint32_t wrote = r.eax & 0xFFFF;
    done += wrote;
    if (wrote < step) break;
  }
  return static_cast<int32_t>(done);
}

// DOS opens a device for these names in every folder ("DEST\CON" is the
// console): what an archive writes under such a name would leave the
// destination.
bool names_a_device(const char* path) {
  static constexpr const char* kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                             "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  size_t n = 0;
  while (name[n] != '\0' && name[n] != '.') ++n;
  for (const char* device : kDevices) {
    if (std::strlen(device) != n) continue;
    size_t i = 0;
    while (i < n && (name[i] >= 'a' && name[i] <= 'z' ? name[i] - 32 : name[i]) == device[i]) ++i;
    if (i == n) return true;
  }
  return false;
}

bool copy_text(const char* from, char* to, size_t capacity) {
  const size_t n = std::strlen(from);
  if (n + 1 > capacity) return false;
  std::memcpy(to, from, n + 1);
  return true;
}

}  // namespace

namespace dos {

void write_handle(int handle, const char* text, size_t n) {
  int error = 0;
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != '\n') continue;
    write_raw(handle, reinterpret_cast<const uint8_t*>(text + start), i - start, error);
    write_raw(handle, reinterpret_cast<const uint8_t*>("\r\n"), 2, error);
    start = i + 1;
  }
  write_raw(handle, reinterpret_cast<const uint8_t*>(text + start), n - start, error);
}

void exit_with(int code) {
  Registers r;
  r.eax = static_cast<uint8_t>(code);
  call(0x4C, r);
  for (;;) {
  }
}

}  // namespace dos

void DosPlatform::install() { set_end_handler(end_program); }

int32_t DosPlatform::request(uint8_t function, dos::Registers& r) {
  if (dos::call(function, r)) return static_cast<int32_t>(r.eax & 0xFFFF);
  error_number = static_cast<int>(r.eax & 0xFFFF);
  return -1;
}

int32_t DosPlatform::request_with(uint8_t function, dos::Registers& r, const void* p) {
  dos::point_at(p, r.ds, r.edx);
  return request(function, r);
}

int DosPlatform::open_read(const char* dos_path) {
  dos::Registers r;
  r.eax = 0x00;  // read only
  return request_with(0x3D, r, dos_path);
}

int DosPlatform::open_create(const char* dos_path) {
  if (names_a_device(dos_path)) {
    error_number = kErrAccessDenied;
    return -1;
  }
  dos::Registers r;
  r.ecx = 0;  // a plain file; a read-only one already there refuses
  return request_with(0x3C, r, dos_path);
}

int32_t DosPlatform::read_bytes(int handle, void* buffer, uint32_t n) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < n) {
    const uint32_t step = n - done < kChunk ? n - done : kChunk;
    dos::Registers r;
    r.ebx = static_cast<uint32_t>(handle);
    r.ecx = step;
    const int32_t got = request_with(0x3F, r, bytes + done);
    if (got < 0) return -1;
    done += static_cast<uint32_t>(got);
    if (static_cast<uint32_t>(got) < step) break;
  }
  return static_cast<int32_t>(done);
}

int32_t DosPlatform::write_bytes(int handle, const void* buffer, uint32_t n) {
  return write_raw(handle, static_cast<const uint8_t*>(buffer), n, error_number);
}

bool DosPlatform::seek_to(int handle, uint32_t position) {
  dos::Registers r;
  r.eax = 0x00;  // from the start
  r.ebx = static_cast<uint32_t>(handle);
  r.ecx = position >> 16;
  r.edx = position & 0xFFFF;
  return request(0x42, r) >= 0;
}

void DosPlatform::close_file(int handle) {
  dos::Registers r;
  r.ebx = static_cast<uint32_t>(handle);
  request(0x3E, r);
}

uint32_t DosPlatform::file_length(int handle) {
  // Where it is, the end, and back.
  dos::Registers r;
  r.eax = 0x01;
  r.ebx = static_cast<uint32_t>(handle);
  if (request(0x42, r) < 0) return 0;
  const uint32_t here = (r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF);
  r = {};
  r.eax = 0x02;
  r.ebx = static_cast<uint32_t>(handle);
  if (request(0x42, r) < 0) return 0;
  const uint32_t length = (r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF);
  seek_to(handle, here);
  return length;
}

void DosPlatform::set_attributes(const char* dos_path, uint16_t attributes) {
  dos::Registers r;
  r.eax = 0x01;  // set
  r.ecx = attributes;
  request_with(0x43, r, dos_path);
}

void DosPlatform::set_file_time(int handle, uint16_t date, uint16_t time) {
  dos::Registers r;
  r.eax = 0x01;  // set
  r.ebx = static_cast<uint32_t>(handle);
  r.ecx = time;
  r.edx = date;
  request(0x57, r);
}

bool DosPlatform::make_directory(const char* dos_path) {
  dos::Registers r;
  return request_with(0x39, r, dos_path) >= 0;
}

bool DosPlatform::find_first(const char* dos_path, uint8_t* attributes) {
  uint8_t transfer_area[128] = {};  // DOS writes 43 bytes; room to spare
  dos::Registers r;
  dos::call_with(0x1A, r, transfer_area);
  r = {};
  r.ecx = kFindMask;
  if (request_with(0x4E, r, dos_path) < 0) return false;
  *attributes = transfer_area[0x15];
  return true;
}

bool DosPlatform::input_is_console() {
  if (input_kind_ < 0) {
    dos::Registers r;
    r.eax = 0x00;  // IOCTL: device information
    r.ebx = kStdin;
    const bool ok = dos::call(0x44, r);
    // A character device whose "standard input" bit is set.
    input_kind_ = ok && (r.edx & 0x81) == 0x81 ? 1 : 0;
  }
  return input_kind_ == 1;
}

int DosPlatform::read_input_byte() {
  uint8_t byte = 0;
  dos::Registers r;
  r.ebx = kStdin;
  r.ecx = 1;
  if (!dos::call_with(0x3F, r, &byte) || (r.eax & 0xFFFF) == 0) return -1;
  return byte;
}

int DosPlatform::read_key() {
  if (input_is_console()) {
    // 07h: no echo, and Ctrl-C arrives as code 3 instead of breaking.
    dos::Registers r;
    dos::call(0x07, r);
    return static_cast<int>(r.eax & 0xFF);
  }
  // Redirected: 3Fh sees the end of the input, which 07h and 08h do not.
  const int c = read_input_byte();
  if (c < 0) return kKeyEndOfInput;
  return c == '\n' ? 13 : c;
}

// Byte by byte, so that no byte meant for a later read_key is taken; the
// console's own line editing (with its echo) serves the typed line.
bool DosPlatform::read_line(char* buffer, size_t capacity) {
  size_t n = 0;
  bool any = false;
  for (;;) {
    const int c = read_input_byte();
    if (c < 0) {
      if (!any) return false;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (c == kEscapeByte) {
      n = 0;
      continue;
    }
    if (c != '\r' && n + 1 < capacity) buffer[n++] = static_cast<char>(c);
  }
  if (capacity > 0) buffer[n] = '\0';
  return true;
}

void DosPlatform::write_text(Stream stream, const char* text, size_t n) {
  dos::write_handle(stream == Stream::err ? kStderr : kStdout, text, n);
}

void DosPlatform::run_command(const char* command) {
  const size_t n = std::strlen(command);
  if (comspec_ == nullptr || n > kMaxCommandLength) return;
  // The command tail: its length, " /c ", the command and a CR.
  char tail[kMaxCommandLength + 8];
  static constexpr char kSwitch[] = " /c ";
  const size_t switch_length = sizeof kSwitch - 1;
  tail[0] = static_cast<char>(switch_length + n);
  std::memcpy(tail + 1, kSwitch, switch_length);
  std::memcpy(tail + 1 + switch_length, command, n);
  tail[1 + switch_length + n] = '\r';
  // The parameter block: the environment (0: this program's), the tail,
  // and two file control blocks (empty ones).
  uint8_t empty_fcb[16] = {};
  uint16_t block[7] = {};
  uint32_t offset;
  dos::point_at(tail, block[2], offset);
  block[1] = static_cast<uint16_t>(offset);
  dos::point_at(empty_fcb, block[4], offset);
  block[3] = static_cast<uint16_t>(offset);
  block[5] = block[3];
  block[6] = block[4];
  dos::Registers r;
  r.eax = 0x00;  // load and execute
  uint32_t es_offset;
  dos::point_at(block, r.es, es_offset);
  r.ebx = es_offset;
  request_with(0x4B, r, comspec_);
}

// The DOS program takes no host path of its own (it has no --target), but
// the contract holds all the same: the path itself, ending in a backslash or ":".
bool DosPlatform::set_host_destination(const char* host_path, char* dos_prefix, size_t capacity) {
  if (!copy_text(host_path, dos_prefix, capacity)) return false;
  const size_t n = std::strlen(dos_prefix);
  if (n == 0 || dos_prefix[n - 1] == '\\' || dos_prefix[n - 1] == ':') return true;
  if (n + 2 > capacity) return false;
  dos_prefix[n] = '\\';
  dos_prefix[n + 1] = '\0';
  return true;
}

bool DosPlatform::host_text_to_dos(const char* host_text, char* dos_text, size_t capacity) {
  return copy_text(host_text, dos_text, capacity);
}

}  // namespace kx7
