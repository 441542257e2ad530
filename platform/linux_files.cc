// The Linux platform's files: DOS paths through HostPaths, everything below
// the destination through ConfinedTree, attributes and times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/cp437.h"
#include "platform/dos_time.h"
#include "platform/linux_platform.h"

namespace kx7 {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// openat, not open: musl's open() follows every O_CLOEXEC open with an
// fcntl(F_SETFD) for kernels that ignored the flag; its openat() does not.
int open_host(const char* host_path, int flags, mode_t mode) {
  return openat(AT_FDCWD, host_path, flags | O_CLOEXEC, mode);
}

}  // namespace

mode_t LinuxPlatform::file_umask() {
  if (!umask_known_) {
    umask_ = umask(0);
    umask(umask_);
    umask_known_ = true;
  }
  return umask_;
}

bool LinuxPlatform::locate(const char* dos_path, char* host, Location* at) {
  int number = 0;
  size_t below = HostPaths::kNotBelow;
  if (!paths_.map(dos_path, host, &number, &below)) {
    error_number = number;
    return false;
  }
  int host_errno = 0;
  if (tree_.locate(host, below, at, &host_errno)) return true;
  fail(host_errno);
  return false;
}

// --- Files. ---

// The probe of the overwrite question: it looks before it opens, so that a
// FIFO never blocks it and a device is never opened. A regular file is
// opened for reading; anything else that stands at the name but a
// directory (a link, a FIFO, a device, a file it may not read) counts as
// found, with a handle that is only good for closing.
int LinuxPlatform::open_read(const char* dos_path) {
  release_created_file();
  last_probe_found_ = false;
  char host[kMaxPath + 1];
  Location at;
  if (!locate(dos_path, host, &at)) return -1;
  struct stat status;
  if (fstatat(at.directory, at.leaf, &status, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  // DOS cannot open a directory as a file; neither can this.
  if (S_ISDIR(status.st_mode)) return fail(EISDIR);
  int fd = -1;
  if (S_ISREG(status.st_mode)) {
    fd = openat(at.directory, at.leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  if (fd < 0) fd = openat(at.directory, at.leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  last_probe_found_ = true;
  return fd;
}

int LinuxPlatform::open_read_host(const char* host_path) {
  int fd = open_host(host_path, O_RDONLY, 0);
  if (fd < 0) return fail(errno);
  // DOS cannot open a directory as a file; neither can this.
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(fd);
    error_number = kErrAccessDenied;
    return -1;
  }
  return fd;
}

namespace {

// A new regular file, made in one call; nothing is truncated or followed.
constexpr int kCreateNew = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

int LinuxPlatform::open_create(const char* dos_path) {
  release_created_file();
  bool try_exclusive = !last_probe_found_;
  last_probe_found_ = false;
  char host[kMaxPath + 1];
  Location at;
  if (!locate(dos_path, host, &at)) return -1;
  // Nearly every member is a new file. When the probe just before found
  // one, the exclusive create would only fail.
  int fd = -1;
  if (try_exclusive) {
    fd = openat(at.directory, at.leaf, kCreateNew, 0666);
    if (fd < 0 && errno != EEXIST) return fail(errno);
  }
  if (fd < 0) fd = replace_existing(at);
  if (fd < 0) return -1;
  return remember_created(fd, dos_path);
}

int LinuxPlatform::open_new(const char* dos_path) {
  release_created_file();
  last_probe_found_ = false;
  char host[kMaxPath + 1];
  Location at;
  if (!locate(dos_path, host, &at)) return -1;
  const int fd = openat(at.directory, at.leaf, kCreateNew, 0666);
  if (fd < 0) return fail(errno);
  return remember_created(fd, dos_path);
}

// Every file made is new (O_EXCL), so its length is what was written.
int LinuxPlatform::remember_created(int fd, const char* dos_path) {
  created_.handle = fd;
  created_.closed = false;
  created_.mode_known = false;
  created_.length_known = true;
  created_.length = 0;
  std::memcpy(created_.dos_path, dos_path, std::strlen(dos_path) + 1);
  return fd;
}

// Something stands at the name. A member that replaces a file gives the
// name a new file: the old inode, which another name may share, is never
// truncated or written. A link is replaced, never written through; a
// directory, a FIFO or a device is refused.
int LinuxPlatform::replace_existing(const Location& at) {
  struct stat status;
  if (fstatat(at.directory, at.leaf, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(status.st_mode)) return fail(EISDIR);
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) return fail(EACCES);
    // A file without write bits is read-only, for root as well; one whose
    // inode has other names is not this name's to keep.
    if (S_ISREG(status.st_mode) && status.st_nlink == 1 && (status.st_mode & kWriteBits) == 0) {
      return fail(EACCES);
    }
    if (unlinkat(at.directory, at.leaf, 0) != 0 && errno != ENOENT) return fail(errno);
  } else if (errno != ENOENT) {
    return fail(errno);
  }
  int fd = openat(at.directory, at.leaf, kCreateNew, 0666);
  if (fd < 0) return fail(errno);
  return fd;
}

int32_t LinuxPlatform::read_bytes(int handle, void* buffer, uint32_t n) {
  if (n > INT32_MAX) n = INT32_MAX;
  auto* bytes = static_cast<char*>(buffer);
  uint32_t got = 0;
  while (got < n) {
    ssize_t r = read(handle, bytes + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(errno);
    if (r == 0) break;
    got += static_cast<uint32_t>(r);
  }
  return static_cast<int32_t>(got);
}

int32_t LinuxPlatform::write_bytes(int handle, const void* buffer, uint32_t n) {
  if (n > INT32_MAX) n = INT32_MAX;
  const auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < n) {
    ssize_t r = write(handle, bytes + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    // A full disk shows as a short count; error_number stays as it was.
    if (r < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;
    if (r < 0) return fail(errno);
    if (r == 0) break;
    done += static_cast<uint32_t>(r);
  }
  if (handle == created_.handle) created_.length += done;
  return static_cast<int32_t>(done);
}

bool LinuxPlatform::seek_to(int handle, uint32_t position) {
  if (handle == created_.handle) created_.length_known = false;
  if (lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0) return fail(errno), false;
  return true;
}

void LinuxPlatform::close_file(int handle) {
  // The file just written stays open until its attributes are set through
  // it: nothing put at its name meanwhile can receive them.
  if (handle == created_.handle && !created_.closed) {
    created_.closed = true;
    return;
  }
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  if (close(handle) != 0) fail(errno);
}

void LinuxPlatform::release_created_file() {
  if (created_.handle >= 0 && created_.closed && close(created_.handle) != 0) fail(errno);
  created_.handle = -1;
}

uint32_t LinuxPlatform::file_length(int handle) {
  if (handle == created_.handle && !created_.closed && created_.length_known) {
    return created_.length;
  }
  struct stat status;
  if (fstat(handle, &status) != 0) return fail(errno), 0;
  if (handle == created_.handle && !created_.closed) {
    created_.mode = status.st_mode;
    created_.mode_known = true;
  }
  if (status.st_size > static_cast<off_t>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(status.st_size);
}

namespace {

// The mode that the attribute word gives a file of mode `mode`.
mode_t mode_for(mode_t mode, uint16_t attributes, mode_t mask) {
  mode &= 07777;
  if (attributes & kAttrReadOnly) return mode & ~kWriteBits;
  if ((mode & S_IWUSR) == 0) return mode | S_IWUSR | (kWriteBits & ~mask);
  return mode;
}

}  // namespace

// The member file that open_create opened and the caller has closed: its
// attributes go through the descriptor, whatever stands at its name now.
bool LinuxPlatform::apply_to_created_file(const char* dos_path, uint16_t attributes) {
  if (created_.handle < 0 || !created_.closed || std::strcmp(dos_path, created_.dos_path) != 0) {
    return false;
  }
  int fd = created_.handle;
  struct stat status;
  if (!created_.mode_known && fstat(fd, &status) == 0) {
    created_.mode = status.st_mode;
    created_.mode_known = true;
  }
  if (created_.mode_known) {
    mode_t wanted = mode_for(created_.mode, attributes, file_umask());
    if (wanted != (created_.mode & 07777) && fchmod(fd, wanted) != 0) fail(errno);
  }
  release_created_file();
  return true;
}

void LinuxPlatform::set_attributes(const char* dos_path, uint16_t attributes) {
  if (apply_to_created_file(dos_path, attributes)) return;
  release_created_file();
  char host[kMaxPath + 1];
  Location at;
  if (!locate(dos_path, host, &at)) return;
  // Directories, links, FIFOs and devices keep their modes; hidden, system
  // and archive have no host form. A regular file is changed through a
  // descriptor of its own, never by name, and only while no other name
  // shares it.
  struct stat status;
  if (fstatat(at.directory, at.leaf, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fail(errno);
    return;
  }
  if (!S_ISREG(status.st_mode)) return;
  int fd = openat(at.directory, at.leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    fail(errno);
    return;
  }
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1) {
    mode_t wanted = mode_for(status.st_mode, attributes, file_umask());
    if (wanted != (status.st_mode & 07777) && fchmod(fd, wanted) != 0) fail(errno);
  }
  close(fd);
}

void LinuxPlatform::set_file_time(int handle, uint16_t date, uint16_t time) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(dos_to_unix_time(date, time));
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (futimens(handle, times) != 0) fail(errno);
}

void LinuxPlatform::set_mode(const char* dos_path, uint16_t mode) {
  if (created_.handle < 0 || !created_.closed || std::strcmp(dos_path, created_.dos_path) != 0) {
    return;
  }
  // Permission bits only, less the umask; set_attributes then sees them.
  const mode_t wanted = static_cast<mode_t>(mode & 0777) & ~file_umask();
  if (fchmod(created_.handle, wanted) != 0) {
    fail(errno);
    return;
  }
  created_.mode = S_IFREG | wanted;
  created_.mode_known = true;
}

void LinuxPlatform::set_unix_time(int handle, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (futimens(handle, times) != 0) fail(errno);
}

Platform::Entry LinuxPlatform::entry_at(const char* dos_path) {
  release_created_file();
  char host[kMaxPath + 1];
  Location at;
  // A folder on the way that is missing: nothing stands there. One that is
  // a link or no folder: what stands there cannot be told.
  if (!locate(dos_path, host, &at)) {
    return error_number == kErrNotFound ? Entry::absent : Entry::unreachable;
  }
  struct stat status;
  if (fstatat(at.directory, at.leaf, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Entry::absent : Entry::unreachable;
  }
  if (S_ISLNK(status.st_mode)) return Entry::link;
  if (S_ISDIR(status.st_mode)) return Entry::directory;
  return S_ISREG(status.st_mode) ? Entry::file : Entry::other;
}

// Whatever stands at the name is replaced, never followed; a directory
// stays.
bool LinuxPlatform::make_link(const char* dos_path, const char* target) {
  release_created_file();
  char host[kMaxPath + 1];
  Location at;
  if (!locate(dos_path, host, &at)) return false;
  struct stat status;
  if (fstatat(at.directory, at.leaf, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(status.st_mode)) return fail(EISDIR), false;
    if (unlinkat(at.directory, at.leaf, 0) != 0 && errno != ENOENT) return fail(errno), false;
  }
  if (symlinkat(target, at.directory, at.leaf) != 0) return fail(errno), false;
  return true;
}

bool LinuxPlatform::make_directory(const char* dos_path) {
  char host[kMaxPath + 1];
  Location at;
  tree_.forget_missing();
  if (!locate(dos_path, host, &at)) return false;
  if (mkdirat(at.directory, at.leaf, 0777) != 0) return fail(errno), false;
  return true;
}

// Below the destination a link is an entry of its own, not a directory.
bool LinuxPlatform::find_first(const char* dos_path, uint8_t* attributes) {
  char host[kMaxPath + 1];
  Location at;
  if (!locate(dos_path, host, &at)) return false;
  struct stat status;
  int flags = at.below ? AT_SYMLINK_NOFOLLOW : 0;
  if (fstatat(at.directory, at.leaf, &status, flags) != 0) return fail(errno), false;
  if (S_ISDIR(status.st_mode)) {
    *attributes = kAttrDirectory;
  } else if (S_ISREG(status.st_mode) && (status.st_mode & kWriteBits) == 0) {
    *attributes = kAttrReadOnly;
  } else {
    *attributes = kAttrArchive;
  }
  return true;
}

void LinuxPlatform::set_case_folded_prefix(const char* dos_prefix, const char* spelling) {
  paths_.set_case_folded_prefix(dos_prefix, spelling);
  tree_.reset();
}

// The DOS form keeps one component for each of the host path's, so that a
// part of it (a folder to make) stands for the same part of the host path.
bool LinuxPlatform::set_host_destination(const char* host_path, char* dos_prefix, size_t capacity) {
  ensure_console();
  const size_t n = std::strlen(host_path);
  const bool ends_in_separator = n > 0 && host_path[n - 1] == '/';
  char host[kMaxPath + 1];
  if (n + (ends_in_separator ? 0 : 1) > static_cast<size_t>(kMaxPath)) return false;
  std::memcpy(host, host_path, n);
  if (!ends_in_separator) host[n] = '/';
  host[n + (ends_in_separator ? 0 : 1)] = '\0';
  size_t length = 0;
  size_t i = 0;
  while (i < n && length + 2 <= capacity) {
    uint8_t code = static_cast<uint8_t>(host_path[i]);
    size_t used = 1;
    if (code == '/') {
      code = '\\';
    } else if (code == '\\' || code == ':') {
      code = '_';
    } else if (code >= 0x80 && utf8_console_) {
      bool replaced = false;
      used = utf8_to_cp437_or_blank(host_path + i, n - i, &code, &replaced);
    }
    dos_prefix[length++] = static_cast<char>(code);
    i += used;
  }
  if (i < n) return false;
  if (length == 0 || dos_prefix[length - 1] != '\\') dos_prefix[length++] = '\\';
  if (length + 1 > capacity) return false;
  dos_prefix[length] = '\0';
  paths_.set_host_prefix(dos_prefix, host);
  tree_.reset();
  return true;
}

}  // namespace kx7
