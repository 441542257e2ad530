#include "platform/host_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/platform.h"

namespace kx7 {
namespace {

constexpr size_t kMaxName = 255;

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_drive(const char* dos_path) { return is_ascii_letter(dos_path[0]) && dos_path[1] == ':'; }

bool equal_ignoring_ascii_case(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool entry_is_directory(DIR* directory, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
  struct stat status;
  return fstatat(dirfd(directory), entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

// Appends to out[*length]; false when the host path limit is passed.
bool append(char* out, size_t* length, const char* bytes, size_t n) {
  if (*length + n > static_cast<size_t>(kMaxPath)) return false;
  std::memcpy(out + *length, bytes, n);
  *length += n;
  return true;
}

}  // namespace

bool find_folded_directory(const char* directory, const char* name, char* found) {
  size_t n = std::strlen(name);
  if (n == 0 || n > kMaxName) return false;
  DIR* listing = opendir(directory);
  if (listing == nullptr) return false;
  bool have = false;
  while (const dirent* entry = readdir(listing)) {
    if (std::strlen(entry->d_name) != n || !equal_ignoring_ascii_case(entry->d_name, name, n)) {
      continue;
    }
    if (!entry_is_directory(listing, entry)) continue;
    // The smallest name, so that the choice does not depend on the order
    // in which the file system lists its entries.
    if (!have || std::strcmp(entry->d_name, found) < 0) {
      std::memcpy(found, entry->d_name, n + 1);
      have = true;
    }
  }
  closedir(listing);
  return have;
}

void HostPaths::set_case_folded_prefix(const char* dos_prefix, const char* spelling) {
  size_t n = std::strlen(dos_prefix);
  if (n > static_cast<size_t>(kMaxPath)) n = static_cast<size_t>(kMaxPath);
  std::memcpy(prefix_, dos_prefix, n);
  prefix_[n] = '\0';
  // A spelling that differs in more than the case of letters is not one.
  bool usable = spelling != nullptr && std::strlen(spelling) == n &&
                equal_ignoring_ascii_case(spelling, dos_prefix, n);
  std::memcpy(spelling_, usable ? spelling : dos_prefix, n);
  spelling_[n] = '\0';
  prefix_length_ = n;
  cache_valid_ = false;
  host_prefix_ = false;
}

void HostPaths::set_host_prefix(const char* dos_prefix, const char* host_prefix) {
  set_case_folded_prefix(dos_prefix);
  size_t n = std::strlen(host_prefix);
  if (n > static_cast<size_t>(kMaxPath)) n = static_cast<size_t>(kMaxPath);
  std::memcpy(cached_, host_prefix, n);
  cached_length_ = n;
  cache_valid_ = true;
  host_prefix_ = true;
}

// The length of the host prefix's part that stands for prefix_[0, folded),
// which ends on a component boundary: the same number of components.
size_t HostPaths::host_prefix_part(size_t folded) const {
  size_t separators = 0;
  for (size_t i = 0; i < folded; ++i) separators += is_separator(prefix_[i]) ? 1 : 0;
  const bool after_separator = is_separator(prefix_[folded - 1]);
  size_t at = 0;
  for (size_t seen = 0; at < cached_length_; ++at) {
    if (cached_[at] != '/') continue;
    if (!after_separator && seen == separators) return at;
    ++seen;
    if (after_separator && seen == separators) return at + 1;
  }
  return at;
}

// How many leading bytes of dos_path are components of the prefix: the
// longest common start that ends on a component boundary in both.
size_t HostPaths::folded_length(const char* dos_path) const {
  if (prefix_length_ == 0) return 0;
  // A drive prefix ("C:") ends on a boundary of its own.
  if (prefix_[prefix_length_ - 1] == ':' && std::strncmp(dos_path, prefix_, prefix_length_) == 0) {
    return prefix_length_;
  }
  size_t c = 0;
  while (c < prefix_length_ && dos_path[c] != '\0' &&
         (dos_path[c] == prefix_[c] || (is_separator(dos_path[c]) && is_separator(prefix_[c])))) {
    ++c;
  }
  bool prefix_boundary = c == prefix_length_ || is_separator(prefix_[c]);
  bool path_boundary = dos_path[c] == '\0' || is_separator(dos_path[c]);
  bool after_separator = c > 0 && is_separator(dos_path[c - 1]);
  if ((prefix_boundary && path_boundary) || after_separator) return c;
  while (c > 0 && !is_separator(dos_path[c - 1])) --c;
  return c;
}

// Replaces each component of host[start, end) that does not exist as
// written by an existing directory of the same name but for ASCII case.
// Stops at the first component that exists in neither form: it and the
// ones behind it are used as written.
void HostPaths::fold_components(char* host, size_t start, size_t end, bool* all_exist) const {
  *all_exist = true;
  size_t i = start;
  while (i < end) {
    if (host[i] == '/') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < end && host[j] != '/') ++j;
    char saved = host[j];
    host[j] = '\0';
    struct stat status;
    if (lstat(host, &status) != 0) {
      char directory[kMaxPath + 1];
      if (i == 0) {
        std::memcpy(directory, ".", 2);
      } else {
        std::memcpy(directory, host, i);
        directory[i] = '\0';
      }
      char found[kMaxName + 1];
      if (!find_folded_directory(directory, host + i, found)) {
        host[j] = saved;
        *all_exist = false;
        return;
      }
      std::memcpy(host + i, found, j - i);
    }
    host[j] = saved;
    i = j;
  }
}

bool HostPaths::map(const char* dos_path, char* out, int* error_number, size_t* below) {
  if (below != nullptr) *below = kNotBelow;
  size_t folded = folded_length(dos_path);
  bool whole_prefix = folded > 0 && folded == prefix_length_;
  size_t length = 0;
  size_t i = 0;
  bool from_cache = whole_prefix && cache_valid_;
  if (from_cache) {
    std::memcpy(out, cached_, cached_length_);
    length = cached_length_;
    i = folded;
  } else if (host_prefix_ && folded > 0) {
    length = host_prefix_part(folded);
    std::memcpy(out, cached_, length);
    i = folded;
  } else if (has_drive(dos_path)) {
    char variable[] = "KX7_DRIVE_?";
    variable[sizeof(variable) - 2] = static_cast<char>(dos_path[0] & ~0x20);
    const char* base = std::getenv(variable);
    if (base == nullptr || base[0] == '\0') {
      *error_number = kErrInvalidDrive;
      return false;
    }
    size_t base_length = std::strlen(base);
    if (!append(out, &length, base, base_length)) {
      *error_number = kErrPathNotFound;
      return false;
    }
    i = 2;
    // C:A.TXT lies in the drive's directory as C:\A.TXT does.
    if (dos_path[i] != '\0' && !is_separator(dos_path[i]) && base[base_length - 1] != '/' &&
        !append(out, &length, "/", 1)) {
      *error_number = kErrPathNotFound;
      return false;
    }
  }
  size_t fold_start = length;
  size_t fold_end = folded <= i ? length : 0;
  for (; dos_path[i] != '\0'; ++i) {
    if (i == folded) fold_end = length;
    // The prefix's components are written as the user spelled them: one
    // that exists in no case is made so.
    char c = i < folded ? spelling_[i] : dos_path[i];
    char bytes[4];
    size_t n = 1;
    if (is_separator(c)) {
      bytes[0] = '/';
    } else if (host_names_ && i >= folded) {
      bytes[0] = c;
    } else {
      n = cp437_to_utf8(static_cast<uint8_t>(c), bytes, Cp437Form::plain);
    }
    if (!append(out, &length, bytes, n)) {
      *error_number = kErrPathNotFound;
      return false;
    }
  }
  if (i == folded) fold_end = length;
  out[length] = '\0';
  if (below != nullptr) {
    if (whole_prefix) {
      *below = fold_end;
    } else if (prefix_length_ == 0 && out[0] != '/') {
      *below = 0;
    }
  }
  if (from_cache || host_prefix_ || folded == 0) return true;
  bool all_exist;
  fold_components(out, fold_start, fold_end, &all_exist);
  if (whole_prefix && all_exist) {
    std::memcpy(cached_, out, fold_end);
    cached_length_ = fold_end;
    cache_valid_ = true;
  }
  return true;
}

}  // namespace kx7
