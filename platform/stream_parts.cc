/*
 * Opens, reads and closes files by host path and handle; reads carry their own offset, so the
 * handle's file position is neither used nor moved.
 */
#include "platform/stream_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kx7 {

int open_part_file(const char* host_path) { return open(host_path, O_RDONLY | O_CLOEXEC); }

void close_part_file(int handle) {
  if (handle >= 0) close(handle);
}

int32_t read_part_file(int handle, uint8_t* buffer, uint32_t n, uint64_t offset,
                       int& error_number) {
  for (;;) {
    const ssize_t got = pread(handle, buffer, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<int32_t>(got);
    // A signal that interrupts the read before any data came only repeats it.
    if (errno != EINTR) {
      error_number = errno;
      return -1;
    }
  }
}

}  // namespace kx7
