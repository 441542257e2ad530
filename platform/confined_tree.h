// The members' part of every path: below the destination, nothing is ever
// resolved through a symbolic link.
//
// The destination itself (and whatever leads to it) is the user's choice
// and is followed as the host follows any path. Below it, each directory of
// a member's path is reached from a descriptor of the destination, one
// level at a time and never through a link (openat2 with RESOLVE_BENEATH
// and RESOLVE_NO_SYMLINKS where the kernel has it, else a walk of
// O_NOFOLLOW opens), and the last component is then handed to the *at()
// calls relative to that directory, which never follow it either.
#pragma once

#include <cstddef>

#include "common/types.h"

namespace kx7 {

// A path's last component and the directory that holds it.
struct Location {
  int directory = -1;  // a descriptor, or AT_FDCWD
  const char* leaf = nullptr;
  bool below = false;  // in the members' part: no link is followed
};

class ConfinedTree {
 public:
  ConfinedTree() = default;
  ConfinedTree(const ConfinedTree&) = delete;
  ConfinedTree& operator=(const ConfinedTree&) = delete;
  ~ConfinedTree();

  // Forgets the destination and the directory it last resolved.
  void reset();

  // Locates host[0..]: `below` is the offset at which the members' part
  // begins (HostPaths::kNotBelow: none). `host` is cut in place and must
  // stay alive while the location is used. False with *host_errno set when
  // a directory on the way is missing, is no directory or is a link.
  bool locate(char* host, size_t below, Location* at, int* host_errno);

  // Resolves as on a kernel without openat2 (the component walk).
  void use_component_walk() { have_openat2_ = false; }

  // A directory is about to be made: a directory found missing may exist
  // from now on.
  void forget_missing() { missing_relative_[0] = '\0'; }

 private:
  bool open_destination(const char* host_prefix, int* host_errno);
  int open_parent(const char* relative, int* host_errno);
  int resolve(const char* relative, int* host_errno);
  int walk(const char* relative, int* host_errno);

  // The destination as opened (following links: the user named it) and
  // the host form it was opened by.
  int destination_ = -1;
  char destination_host_[kMaxPath + 1] = {};
  // The directories members lay in lately, relative to the destination:
  // members come directory by directory, and a walk of a tree comes back
  // to a parent after each of its subdirectories.
  struct OpenDirectory {
    int fd = -1;
    unsigned last_use = 0;
    char relative[kMaxPath + 1] = {};
  };
  static constexpr int kOpenDirectories = 4;
  OpenDirectory open_[kOpenDirectories];
  unsigned uses_ = 0;
  // The directory last found missing (empty: none), and why: the calls
  // for one member ask about it several times before it is made.
  char missing_relative_[kMaxPath + 1] = {};
  int missing_errno_ = 0;
  bool have_openat2_ = true;
};

}  // namespace kx7
