// DOS paths as host paths.
//
// "\" and "/" both separate components and become "/"; every other byte is
// a CP437 character and becomes its UTF-8 form. A drive letter X: stands
// for the host directory named by the environment variable KX7_DRIVE_X.
// The components of the case-folded prefix (the destination, which the
// program upper-cases) are matched against existing directories ignoring
// the case of ASCII letters; all other components are used exactly.
#pragma once

#include <cstddef>

#include "common/types.h"

namespace kx7 {

class HostPaths {
 public:
  // Empty: no prefix. `spelling` (may be null): the prefix as the user gave
  // it, whose letters name the components that exist in no case.
  void set_case_folded_prefix(const char* dos_prefix, const char* spelling = nullptr);
  // The prefix stands for a host directory given as it is: `host_prefix`,
  // ending in "/", with a component for each component of `dos_prefix`.
  // Paths that begin with the prefix or a part of it map to the host
  // prefix or the same part of it, never folded.
  void set_host_prefix(const char* dos_prefix, const char* host_prefix);
  const char* case_folded_prefix() const { return prefix_; }
  // While set, the bytes behind the prefix are the host's own (UTF-8), not
  // CP437.
  void set_host_names(bool host_names) { host_names_ = host_names; }

  // Writes the host path of dos_path to out (kMaxPath + 1 bytes). False with
  // *error_number set when the drive is not mapped (22) or the host path is
  // too long (3). When `below` is given it receives the offset in `out` at
  // which the part below the destination begins (the members' own part,
  // never to be resolved through a link), or kNotBelow for the destination
  // itself and its ancestors, the user's own choice. Without a prefix every
  // relative path lies below the current directory.
  bool map(const char* dos_path, char* out, int* error_number, size_t* below = nullptr);

  static constexpr size_t kNotBelow = static_cast<size_t>(-1);

 private:
  size_t folded_length(const char* dos_path) const;
  void fold_components(char* host, size_t start, size_t end, bool* all_exist) const;
  size_t host_prefix_part(size_t folded) const;

  char prefix_[kMaxPath + 1] = {};
  char spelling_[kMaxPath + 1] = {};  // the prefix as given; same length
  size_t prefix_length_ = 0;
  // The host form of the whole prefix, kept once all its components exist.
  char cached_[kMaxPath + 1] = {};
  size_t cached_length_ = 0;
  bool cache_valid_ = false;
  bool host_prefix_ = false;  // the cache holds the host prefix as given
  bool host_names_ = false;
};

// The name of the directory entry of `directory` that equals `name` but for
// the case of ASCII letters and is a directory itself; the smallest such
// name when there are several. False when there is none.
bool find_folded_directory(const char* directory, const char* name, char* found);

}  // namespace kx7
