// The platform contract on DOS itself, through int 21h. Paths, CP437
// text, attribute and date words, keys and error numbers are DOS's own:
// the host mapping is the identity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

namespace kx7 {

class DosPlatform final : public Platform {
 public:
  // `comspec`: the interpreter's path from the environment, or nullptr.
  explicit DosPlatform(const char* comspec) : comspec_(comspec) {}

  // Installs the end handler: the texts of an ending, then exit 4Ch.
  void install();

  int open_read(const char* dos_path) override;
  int open_read_host(const char* host_path) override { return open_read(host_path); }
  int open_create(const char* dos_path) override;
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

  // DOS matches names without regard to case already.
  void set_case_folded_prefix(const char*, const char*) override {}
  bool set_host_destination(const char* host_path, char* dos_prefix, size_t capacity) override;
  bool host_text_to_dos(const char* host_text, char* dos_text, size_t capacity) override;

 private:
  // One byte of standard input through 3Fh; -1 at its end or on an error.
  int read_input_byte();
  bool input_is_console();
  // int 21h (with DS:DX at `p`): AX, a count or a handle, or -1 with
  // error_number set.
  int32_t request(uint8_t function, dos::Registers& r);
  int32_t request_with(uint8_t function, dos::Registers& r, const void* p);

  const char* comspec_;
  int input_kind_ = -1;  // -1 not yet asked, 0 file or pipe, 1 the console
};

}  // namespace kx7
