// In-memory platform for tests: files and directories in maps, scripted
// keys and lines, captured console output, logged commands, and a few
// injectable faults. Paths are kept as given with "/" turned into "\".
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kx7::testing {

struct FakeFile {
  std::vector<uint8_t> data;
  uint16_t attributes = kAttrArchive;
  uint16_t date = 0;
  uint16_t time = 0;
};

class FakePlatform final : public Platform {
 public:
  std::map<std::string, FakeFile> files;
  std::set<std::string> directories;
  std::deque<int> keys;           // empty: end of input
  std::deque<std::string> lines;  // empty: end of input
  std::string out, err;
  std::vector<std::string> commands;
  std::string comspec = "COMMAND.COM";  // empty: unset
  std::string case_folded_prefix;
  std::string prefix_spelling;   // as the user gave it; empty when not given
  std::string host_destination;  // set_host_destination's host path

  // Faults: writes stop after this many bytes in all (short write, no new
  // error number); reads fail (-1) once this many bytes were read in all.
  int64_t write_budget = -1;
  int64_t read_budget = -1;
  // Directories that another program makes just before this one first
  // looks at or makes the same path (a second extraction into one place).
  std::set<std::string> made_by_others;

  void add_file(const std::string& path, const std::string& contents,
                uint16_t attributes = kAttrArchive);
  std::string contents(const std::string& path) const;
  bool exists(const std::string& path) const;

  int open_read(const char* dos_path) override;
  int open_read_host(const char* host_path) override;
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
  void set_case_folded_prefix(const char* dos_prefix, const char* spelling) override;
  using Platform::set_case_folded_prefix;
  bool set_host_destination(const char* host_path, char* dos_prefix, size_t capacity) override;
  bool host_text_to_dos(const char* host_text, char* dos_text, size_t capacity) override;

  static std::string normal(const std::string& path);

 private:
  struct Open {
    std::string path;
    uint32_t position = 0;
    bool in_use = false;
  };
  std::vector<Open> handles_;
  int fail(int number);
  bool parent_exists(const std::string& path) const;
  void made_meanwhile(const std::string& path);
  int new_handle(const std::string& path);
  Open* lookup(int handle);
};

}  // namespace kx7::testing
