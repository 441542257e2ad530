#include "frontend/program_entry.h"

#include <cerrno>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/types.h"
#include "frontend/sfx_main.h"
#include "platform/linux_platform.h"

namespace kx7 {

void check_without_signatures(const char* key_file) {
  if (key_file != nullptr) FatalError(kExitDamaged, kMsgNotSignedByKey);
}

int run_own_archive(int argc, char** argv, SignatureCheck* signatures) {
  LinuxPlatform platform;
  platform.install();
  char path[kMaxPath + 1];
  errno = 0;
  if (!own_file_path(argc > 0 ? argv[0] : nullptr, path, sizeof path)) {
    FatalError(errno != 0 ? dos_error_number(errno) : kErrNotFound, kMsgCannotRead);
  }
  // The archive reads of the decoding thread, with an error number of their own.
  LinuxPlatform archive_reads;
  return sfx_main(platform, argc, argv, path, &archive_reads, signatures);
}

}  // namespace kx7
