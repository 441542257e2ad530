/*
 * Runs the signature and stream checks on an archive for the command-line tool and turns their
 * failures into ToolError. Both entry points pass a lambda to with_archive, which installs the end
 * handler, opens the archive, finds its header and then calls the lambda. The results come back
 * through captured variables. The handler reads the archive's path from a thread-local pointer, so
 * that pointer is set before the first call that can fail.
 */
#include "tools/signature_report.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "common/fatal.h"
#include "common/messages.h"
#include "container/config_header.h"
#include "container/record_loading.h"
#include "platform/linux_platform.h"
#include "signature/archive_check.h"
#include "signature/signed_statement.h"
#include "tools/key_files.h"
#include "tools/tool_error.h"

namespace kx7 {
namespace {

// The tool ends a failure inside the check by exception, with the archive
// named.
thread_local const std::string* g_checked_archive = nullptr;

// Throwing lets the stack unwind to with_archive, which restores the previous handler. Endings
// other than a fatal error or lack of memory carry an empty message, for which run_tool prints
// nothing and just returns the code.
[[noreturn]] void throw_check_ending(EndKind kind, int code, const char* message) {
  if (kind == EndKind::out_of_memory) throw ToolError(kToolRefused, "out of memory");
  throw ToolError(code, kind == EndKind::fatal_error ? *g_checked_archive + ": " + message : "");
}

// Runs `check` over the archive opened and its header found, with the
// check's endings turned into ToolError.
template <typename Check>
void with_archive(const std::string& path, Check check) {
  const EndHandler previous = set_end_handler(throw_check_ending);
  g_checked_archive = &path;
  try {
    LinuxPlatform platform;
    ArchiveFile archive;
    open_archive(archive, platform, path.c_str());
    if (!find_config_header(archive)) FatalError(kExitDamaged, kMsgNoHeader);
    check(platform, archive);
    platform.close_file(archive.archive_handle);
  } catch (...) {
    set_end_handler(previous);
    throw;
  }
  set_end_handler(previous);
}

}  // namespace

void check_signature(const std::string& path, const char* key_file) {
  // Read before the archive is opened, so an unusable key file fails without the long read.
  const std::optional<PublicKey> pinned =
      key_file != nullptr ? std::optional(read_public_key_file(key_file)) : std::nullopt;
  PublicKey signer;
  bool is_signed = false;
  with_archive(path, [&](Platform& platform, ArchiveFile& archive) {
    is_signed = check_archive_signature(platform, archive, false, signer);
  });
  if (is_signed) std::printf("%s%s\n", kSignedByText, fingerprint_text(signer).c_str());
  // Comes after the signer is printed, so an archive signed by another key still shows whose
  // signature it has before the command fails. An unsigned archive fails only when a key was
  // given.
  if (pinned && (!is_signed || !same_key(signer, *pinned))) {
    throw ToolError(kToolDamaged, path + ": " + kMsgNotSignedByKey);
  }
}

SigningBasis check_for_signing(const std::string& path) {
  SigningBasis basis;
  with_archive(path, [&](Platform& platform, ArchiveFile& archive) {
    LoadedRecord loaded;
    const RecordLoad load = load_extension_record(archive, loaded);
    // Takes ownership before the load result is looked at, so the body is freed on each of the
    // throwing paths below as well.
    const std::unique_ptr<uint8_t, void (*)(void*)> body(loaded.body, checked_free);
    if (load == RecordLoad::none) {
      throw ToolError(kToolRefused, path + ": no extension record to sign (made with --plain)");
    }
    if (load == RecordLoad::damaged) FatalError(kExitDamaged, kMsgDamaged);
    PublicKey required;
    const RecordSpan required_span = find_record_section(loaded.record, kTagRequiredSigner);
    if (required_span.bytes != nullptr && parse_required_signer(required_span, required)) {
      basis.required = required;
    }
    if (find_record_section(loaded.record, kTagSignature).bytes != nullptr) {
      // Its signature, the required signer and the stream, all checked.
      PublicKey signer;
      check_archive_signature(platform, archive, false, signer);
      // Without a signature section no signature check runs, so the stream is compared with the
      // record directly.
      basis.signer = signer;
    } else if (!stream_matches_record(platform, archive, loaded.record)) {
      FatalError(kExitDamaged, kMsgDamaged);
    }
  });
  return basis;
}

}  // namespace kx7
