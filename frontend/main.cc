// Program entry of the self-extractor: the archive is the program's own
// file.
#include <cerrno>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/types.h"
#include "frontend/sfx_main.h"
#include "platform/linux_platform.h"

int main(int argc, char** argv) {
  kx7::LinuxPlatform platform;
  platform.install();
  char path[kx7::kMaxPath + 1];
  errno = 0;
  if (!kx7::own_file_path(argc > 0 ? argv[0] : nullptr, path, sizeof path)) {
    kx7::FatalError(errno != 0 ? kx7::dos_error_number(errno) : kx7::kErrNotFound,
                    kx7::kMsgCannotRead);
  }
  // The archive reads of the decoding thread, with an error number of their own.
  kx7::LinuxPlatform archive_reads;
  return kx7::sfx_main(platform, argc, argv, path, &archive_reads);
}
