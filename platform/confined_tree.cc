/*
 * Splits a host path into a directory descriptor and a leaf name, resolving the part below the
 * destination without following a link. locate cuts the path in place, reopens the destination
 * when its prefix changes, and asks open_parent for the directory that holds the leaf. open_parent
 * answers from its kept descriptors or the last failure, and otherwise calls resolve, which tries
 * openat2 and falls back to walk. The tree owns these descriptors, so a Location holds only until
 * a reset or until its slot is reused.
 */
#include "platform/confined_tree.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/host_path.h"

#ifndef SYS_openat2
#define SYS_openat2 437  // the same number on every architecture
#endif

namespace kx7 {
namespace {

// The kernel's struct open_how and resolve flags (a stable interface; the C
// libraries this is built with do not all declare them).
struct OpenHow {
  // Field order and widths must match the kernel's, since the struct goes to the system call as
  // raw memory.
  uint64_t flags;
  uint64_t mode;
  uint64_t resolve;
};
constexpr uint64_t kResolveNoSymlinks = 0x04;
constexpr uint64_t kResolveBeneath = 0x08;

// O_PATH gives a descriptor that only marks a place for *at() calls, so the directory need not be
// readable.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool is_parent_component(const char* begin, const char* end) {
  return end - begin == 2 && begin[0] == '.' && begin[1] == '.';
}

// A ".." anywhere would climb; the members' part never does.
bool climbs(const char* relative) {
  // Whole components are compared: "a/../b" climbs, "a..b" does not.
  const char* p = relative;
  while (*p != '\0') {
    const char* end = std::strchr(p, '/');
    if (end == nullptr) end = p + std::strlen(p);
    if (is_parent_component(p, end)) return true;
    p = *end == '/' ? end + 1 : end;
  }
  return false;
}

void close_if_open(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

ConfinedTree::~ConfinedTree() { reset(); }

void ConfinedTree::reset() {
  for (OpenDirectory& entry : open_) {
    close_if_open(&entry.fd);
    entry.relative[0] = '\0';
  }
  close_if_open(&destination_);
  destination_host_[0] = '\0';
  forget_missing();
}

bool ConfinedTree::open_destination(const char* host_prefix, int* host_errno) {
  if (destination_ >= 0 && std::strcmp(destination_host_, host_prefix) == 0) return true;
  // The kept directories and the remembered failure are relative to the old destination, so they
  // go with it.
  reset();
  int fd = openat(AT_FDCWD, host_prefix, kDirectoryFlags);
  if (fd < 0) {
    *host_errno = errno;
    return false;
  }
  destination_ = fd;
  std::memcpy(destination_host_, host_prefix, std::strlen(host_prefix) + 1);
  return true;
}

// Each component opened on its own, none of them through a link.
int ConfinedTree::walk(const char* relative, int* host_errno) {
  int base = destination_ >= 0 ? destination_ : AT_FDCWD;
  char copy[kMaxPath + 1];
  std::memcpy(copy, relative, std::strlen(relative) + 1);
  int fd = base;
  char* p = copy;
  while (*p != '\0') {
    char* end = std::strchr(p, '/');
    if (end != nullptr) *end = '\0';
    if (*p != '\0' && std::strcmp(p, ".") != 0) {
      // O_PATH with O_NOFOLLOW alone would open a link itself; O_DIRECTORY makes that fail.
      int next = openat(fd, p, kDirectoryFlags | O_NOFOLLOW);
      int saved = errno;
      // Only descriptors opened in this loop are closed, never base. errno is saved first because
      // close may change it.
      if (fd != base) close(fd);
      if (next < 0) {
        *host_errno = saved;
        return -1;
      }
      fd = next;
    }
    if (end == nullptr) break;
    p = end + 1;
  }
  if (fd != base) return fd;
  // No component was opened, as for ".". The caller closes what it gets, so it needs a descriptor
  // of its own, not base.
  fd = openat(base, ".", kDirectoryFlags);
  if (fd < 0) *host_errno = errno;
  return fd;
}

int ConfinedTree::resolve(const char* relative, int* host_errno) {
  int base = destination_ >= 0 ? destination_ : AT_FDCWD;
  if (!have_openat2_) return walk(relative, host_errno);
  OpenHow how = {static_cast<uint64_t>(kDirectoryFlags), 0, kResolveBeneath | kResolveNoSymlinks};
  int fd = static_cast<int>(syscall(SYS_openat2, base, relative, &how, sizeof how));
  if (fd >= 0) return fd;
  *host_errno = errno;
  // Kernels before 5.6, and sandboxes that filter the call, have no
  // openat2; a rename racing the look-up asks for a retry.
  if (errno == ENOSYS || errno == EPERM) have_openat2_ = false;
  if (errno == ENOSYS || errno == EPERM || errno == EAGAIN) return walk(relative, host_errno);
  return -1;
}

int ConfinedTree::open_parent(const char* relative, int* host_errno) {
  OpenDirectory* oldest = &open_[0];
  for (OpenDirectory& entry : open_) {
    if (entry.fd >= 0 && std::strcmp(entry.relative, relative) == 0) {
      entry.last_use = ++uses_;
      return entry.fd;
    }
    // Slots never filled have last_use 0 and are taken first; after that the least recently used
    // one gives way.
    if (entry.last_use < oldest->last_use) oldest = &entry;
  }
  if (missing_relative_[0] != '\0' && std::strcmp(missing_relative_, relative) == 0) {
    *host_errno = missing_errno_;
    return -1;
  }
  int fd = resolve(relative, host_errno);
  if (fd < 0) {
    // Any failure is remembered, a link on the way included, and repeated until forget_missing or
    // another failure replaces it.
    std::memcpy(missing_relative_, relative, std::strlen(relative) + 1);
    missing_errno_ = *host_errno;
    return -1;
  }
  close_if_open(&oldest->fd);
  oldest->fd = fd;
  oldest->last_use = ++uses_;
  std::memcpy(oldest->relative, relative, std::strlen(relative) + 1);
  return fd;
}

bool ConfinedTree::locate(char* host, size_t below, Location* at, int* host_errno) {
  if (below == HostPaths::kNotBelow) {
    *at = {AT_FDCWD, host, false};
    return true;
  }
  char* relative = host + below;
  if (climbs(relative)) {
    *host_errno = EACCES;
    return false;
  }
  if (below > 0) {
    // With "out/a/b" and below = 4, the prefix is "out/" while the NUL stands in for "a", which is
    // put back even on failure.
    char saved = host[below];
    host[below] = '\0';
    bool opened = open_destination(host, host_errno);
    host[below] = saved;
    if (!opened) return false;
  } else if (destination_ >= 0) {
    reset();  // the current directory is the destination now
  }
  while (*relative == '/') ++relative;
  char* last = std::strrchr(relative, '/');
  const char* leaf = last != nullptr ? last + 1 : relative;
  // No name at all: the directory itself.
  if (*leaf == '\0') leaf = ".";
  int directory = destination_ >= 0 ? destination_ : AT_FDCWD;
  if (last != nullptr) {
    *last = '\0';
    directory = open_parent(relative, host_errno);
    if (directory < 0) return false;
  }
  *at = {directory, leaf, true};
  return true;
}

}  // namespace kx7
