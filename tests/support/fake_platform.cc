/*
 * Keeps file contents in one map and directory names in a set, both keyed by backslash paths. An
 * open call hands out an index into handles_, and a slot holds just a path and a position, so
 * handles on one path share the same bytes. Reads, writes and seeks first resolve the handle
 * through lookup, then go to the map by path. Refused operations go through fail, which leaves the
 * reason in error_number. Scripted keys and lines are taken from the front of their queues, while
 * text and commands are appended for the test to inspect.
 */
#include "tests/support/fake_platform.h"

#include <algorithm>
#include <cstring>

namespace kx7::testing {

std::string FakePlatform::normal(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// Needs no parent directory and makes none. For a path already present, the contents and
// attributes are replaced and the date and time stay.
void FakePlatform::add_file(const std::string& path, const std::string& contents,
                            uint16_t attributes) {
  FakeFile& f = files[normal(path)];
  f.data.assign(contents.begin(), contents.end());
  f.attributes = attributes;
}

std::string FakePlatform::contents(const std::string& path) const {
  auto it = files.find(normal(path));
  if (it == files.end()) return {};
  return std::string(it->second.data.begin(), it->second.data.end());
}

bool FakePlatform::exists(const std::string& path) const { return files.count(normal(path)) != 0; }

// The result is -1, so int callers return it directly, while bool callers write fail(...) == 0,
// which gives false.
int FakePlatform::fail(int number) {
  error_number = number;
  return -1;
}

// Expects a path already passed through normal. A bare name, "\X" and "C:\X" need no entry in
// directories, but "A\B\C" needs "A\B" there.
bool FakePlatform::parent_exists(const std::string& path) const {
  size_t cut = path.rfind('\\');
  if (cut == std::string::npos || cut == 0) return true;
  std::string parent = path.substr(0, cut);
  if (parent.size() == 2 && parent[1] == ':') return true;
  return directories.count(parent) != 0;
}

// Takes the lowest free slot before growing the vector, so numbers of closed handles come back
// into use.
int FakePlatform::new_handle(const std::string& path) {
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (!handles_[i].in_use) {
      handles_[i] = Open{path, 0, true};
      return static_cast<int>(i);
    }
  }
  handles_.push_back(Open{path, 0, true});
  return static_cast<int>(handles_.size() - 1);
}

// The pointer leads into handles_, so it must not be kept across new_handle, which may move the
// vector.
FakePlatform::Open* FakePlatform::lookup(int handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= handles_.size()) return nullptr;
  Open* o = &handles_[static_cast<size_t>(handle)];
  return o->in_use ? o : nullptr;
}

int FakePlatform::open_read(const char* dos_path) {
  std::string p = normal(dos_path);
  if (files.count(p) == 0) return fail(kErrNotFound);
  return new_handle(p);
}

int FakePlatform::open_read_host(const char* host_path) {
  // Not normalised: a host path with "/" matches only a key put into files with that same
  // spelling, not one made by add_file.
  std::string p = host_path;
  if (files.count(p) == 0) return fail(kErrNotFound);
  return new_handle(p);
}

int FakePlatform::open_create(const char* dos_path) {
  std::string p = normal(dos_path);
  if (directories.count(p) != 0) return fail(kErrAccessDenied);
  if (!parent_exists(p)) return fail(kErrNotFound);
  auto it = files.find(p);
  if (it != files.end() && (it->second.attributes & kAttrReadOnly)) return fail(kErrAccessDenied);
  // Creates the entry or empties the existing one, whose date and time stay until set_file_time.
  FakeFile& f = files[p];
  f.data.clear();
  f.attributes = kAttrArchive;
  return new_handle(p);
}

int32_t FakePlatform::read_bytes(int handle, void* buffer, uint32_t n) {
  Open* o = lookup(handle);
  if (o == nullptr) return fail(kErrBadHandle);
  auto& data = files[o->path].data;
  // seek_to accepts positions past the end. Without this test the subtraction would wrap; with it
  // such a read returns 0 bytes.
  uint32_t avail = o->position < data.size() ? static_cast<uint32_t>(data.size() - o->position) : 0;
  uint32_t count = std::min(n, avail);
  if (read_budget >= 0) {
    // A read over the budget fails whole, with position and budget unchanged. With a budget of 10,
    // a read of 8 succeeds and leaves 2, then a read of 4 fails.
    if (read_budget < static_cast<int64_t>(count)) return fail(kErrDevice);
    read_budget -= count;
  }
  if (count != 0) std::memcpy(buffer, data.data() + o->position, count);
  o->position += count;
  return static_cast<int32_t>(count);
}

int32_t FakePlatform::write_bytes(int handle, const void* buffer, uint32_t n) {
  Open* o = lookup(handle);
  if (o == nullptr) return fail(kErrBadHandle);
  uint32_t count = n;
  if (write_budget >= 0) {
    // Unlike reads, a write is cut to what is left: with a budget of 10, two writes of 8 return 8
    // and then 2.
    count = static_cast<uint32_t>(std::min<int64_t>(n, write_budget));
    write_budget -= count;
  }
  auto& data = files[o->path].data;
  // The file only ever grows here. A gap left by a seek past the end is filled with zeros, and a
  // write inside the file keeps the bytes behind it.
  if (data.size() < o->position + count) data.resize(o->position + count);
  if (count != 0) std::memcpy(data.data() + o->position, buffer, count);
  o->position += count;
  return static_cast<int32_t>(count);
}

bool FakePlatform::seek_to(int handle, uint32_t position) {
  Open* o = lookup(handle);
  if (o == nullptr) return fail(kErrBadHandle) == 0;
  o->position = position;
  return true;
}

void FakePlatform::close_file(int handle) {
  // The slot stays in the vector, so the other handles keep their numbers.
  if (Open* o = lookup(handle)) o->in_use = false;
}

uint32_t FakePlatform::file_length(int handle) {
  Open* o = lookup(handle);
  if (o == nullptr) return 0;
  return static_cast<uint32_t>(files[o->path].data.size());
}

void FakePlatform::set_attributes(const char* dos_path, uint16_t attributes) {
  auto it = files.find(normal(dos_path));
  if (it == files.end()) {
    fail(kErrNotFound);
    return;
  }
  it->second.attributes = attributes;
}

void FakePlatform::set_file_time(int handle, uint16_t date, uint16_t time) {
  Open* o = lookup(handle);
  if (o == nullptr) return;
  files[o->path].date = date;
  files[o->path].time = time;
}

bool FakePlatform::make_directory(const char* dos_path) {
  std::string p = normal(dos_path);
  // Must come before the checks, so that a directory scripted in made_by_others exists first and
  // this call is refused as for a duplicate.
  made_meanwhile(p);
  if (directories.count(p) != 0 || files.count(p) != 0) return fail(kErrAccessDenied) == 0;
  if (!parent_exists(p)) return fail(kErrNotFound) == 0;
  directories.insert(p);
  return true;
}

void FakePlatform::made_meanwhile(const std::string& path) {
  // The parent is tested first, so an entry stays pending until its parent exists. The erase then
  // lets it happen only once.
  if (parent_exists(path) && made_by_others.erase(path) != 0) directories.insert(path);
}

bool FakePlatform::find_first(const char* dos_path, uint8_t* attributes) {
  std::string p = normal(dos_path);
  made_meanwhile(p);
  if (directories.count(p) != 0) {
    *attributes = kAttrDirectory;
    return true;
  }
  auto it = files.find(p);
  if (it == files.end()) return fail(kErrNotFound) == 0;
  *attributes = static_cast<uint8_t>(it->second.attributes);
  return true;
}

int FakePlatform::read_key() {
  if (keys.empty()) return kKeyEndOfInput;
  int k = keys.front();
  keys.pop_front();
  return k;
}

bool FakePlatform::read_line(char* buffer, size_t capacity) {
  // With no capacity the line stays queued. Otherwise it is consumed whole, and what does not fit
  // is dropped.
  if (lines.empty() || capacity == 0) return false;
  std::string line = lines.front();
  lines.pop_front();
  size_t n = std::min(line.size(), capacity - 1);
  std::memcpy(buffer, line.data(), n);
  buffer[n] = '\0';
  return true;
}

void FakePlatform::write_text(Stream stream, const char* text, size_t n) {
  (stream == Stream::out ? out : err).append(text, n);
}

void FakePlatform::run_command(const char* command) {
  if (comspec.empty() || std::strlen(command) > 123) return;
  commands.emplace_back(command);
}

void FakePlatform::set_case_folded_prefix(const char* dos_prefix, const char* spelling) {
  case_folded_prefix = dos_prefix;
  prefix_spelling = spelling != nullptr ? spelling : "";
}

// Paths are kept as given: the DOS form is the host path with "\" for "/".
bool FakePlatform::set_host_destination(const char* host_path, char* dos_prefix, size_t capacity) {
  std::string prefix = normal(host_path);
  if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
  // The terminating NUL counts: "out/a" becomes "out\a\", which needs a capacity of 7. On false no
  // member has been changed.
  if (prefix.size() + 1 > capacity) return false;
  std::memcpy(dos_prefix, prefix.c_str(), prefix.size() + 1);
  host_destination = host_path;
  case_folded_prefix = prefix;
  prefix_spelling = prefix;
  return true;
}

bool FakePlatform::host_text_to_dos(const char* host_text, char* dos_text, size_t capacity) {
  size_t n = std::strlen(host_text);
  if (n + 1 > capacity) return false;
  std::memcpy(dos_text, host_text, n + 1);
  return true;
}

}  // namespace kx7::testing
