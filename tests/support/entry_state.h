// What a write, a chmod, a truncation or a replacement would change about
// one directory entry, looked at without following it: for checking that a
// tree outside the destination stays as it was.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kx7::testing {

struct EntryState {
  mode_t mode = 0;  // type and permission bits
  nlink_t links = 0;
  ino_t inode = 0;
  dev_t device = 0;  // of a device node
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  std::string body;  // a file's contents, a link's target
};

inline bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The entry itself, never what a link points at. False when it cannot be
// looked at.
inline bool read_entry_state(const std::string& path, EntryState* e) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return false;
  e->mode = status.st_mode;
  e->links = status.st_nlink;
  e->inode = status.st_ino;
  e->device = S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? status.st_rdev : 0;
  e->size = status.st_size;
  e->mtime = status.st_mtim;
  e->ctime = status.st_ctim;
  e->body.clear();
  if (S_ISREG(status.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    e->body = contents.str();
  } else if (S_ISLNK(status.st_mode)) {
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n > 0) e->body.assign(target, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace kx7::testing
