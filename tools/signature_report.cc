#include "tools/signature_report.h"

#include <cstdio>
#include <optional>

#include "common/fatal.h"
#include "common/messages.h"
#include "container/config_header.h"
#include "platform/linux_platform.h"
#include "signature/archive_check.h"
#include "tools/key_files.h"
#include "tools/tool_error.h"

namespace kx7 {
namespace {

// The tool ends a failure inside the check by exception, with the archive
// named.
thread_local const std::string* g_checked_archive = nullptr;

[[noreturn]] void throw_check_ending(EndKind kind, int code, const char* message) {
  if (kind == EndKind::out_of_memory) throw ToolError(kToolRefused, "out of memory");
  throw ToolError(code, kind == EndKind::fatal_error ? *g_checked_archive + ": " + message : "");
}

}  // namespace

void check_signature(const std::string& path, const char* key_file) {
  const std::optional<PublicKey> pinned =
      key_file != nullptr ? std::optional(read_public_key_file(key_file)) : std::nullopt;
  const EndHandler previous = set_end_handler(throw_check_ending);
  g_checked_archive = &path;
  PublicKey signer;
  bool is_signed = false;
  try {
    LinuxPlatform platform;
    ArchiveFile archive;
    open_archive(archive, platform, path.c_str());
    if (!find_config_header(archive)) FatalError(kExitDamaged, kMsgNoHeader);
    is_signed = check_archive_signature(platform, archive, false, signer);
    platform.close_file(archive.archive_handle);
  } catch (...) {
    set_end_handler(previous);
    throw;
  }
  set_end_handler(previous);
  if (is_signed) std::printf("%s%s\n", kSignedByText, fingerprint_text(signer).c_str());
  if (pinned && (!is_signed || !same_key(signer, *pinned))) {
    throw ToolError(kToolDamaged, path + ": " + kMsgNotSignedByKey);
  }
}

}  // namespace kx7
