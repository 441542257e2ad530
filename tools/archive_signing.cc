#include "tools/archive_signing.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "common/fatal.h"
#include "common/messages.h"
#include "container/config_header.h"
#include "platform/linux_platform.h"
#include "signature/archive_check.h"
#include "signature/signed_statement.h"
#include "tools/key_files.h"
#include "tools/tool_error.h"
#include "writer/writer_text.h"

namespace kx7 {
namespace {

Digest digest_of(std::string_view bytes) {
  return strong_digest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string bytes_of(const uint8_t* bytes, size_t n) {
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

RecordSection signature_section(const SecretKey& signer, const RecordContext& context,
                                const std::string& signed_body) {
  const RecordFront& front = context.front;
  if (front.program_image.size() > UINT32_MAX || front.header.size() != kConfigHeaderSize) {
    throw ArchiveError("the program image is too large to sign");
  }
  SignedParts parts;
  parts.image_length = static_cast<uint32_t>(front.program_image.size());
  parts.image = digest_of(front.program_image);
  parts.record = digest_of(signed_body);
  parts.banner = digest_of(front.banner);
  parts.header = reinterpret_cast<const uint8_t*>(front.header.data());
  uint8_t stored[kSignatureSectionSize];
  format_signature_section(sign_parts(signer, parts), stored);
  return RecordSection{kTagSignature, bytes_of(stored, sizeof stored)};
}

// The tool ends a failure inside the check by exception, with the archive
// named.
thread_local const std::string* g_checked_archive = nullptr;

[[noreturn]] void throw_check_ending(EndKind kind, int code, const char* message) {
  if (kind == EndKind::out_of_memory) throw ToolError(kToolRefused, "out of memory");
  throw ToolError(code, kind == EndKind::fatal_error ? *g_checked_archive + ": " + message : "");
}

}  // namespace

RecordExtender signing_extender(const std::optional<SecretKey>& signer,
                                const std::optional<PublicKey>& required) {
  return [signer, required](const RecordContext& context) {
    std::vector<RecordSection> sections;
    std::string body = context.body_so_far;
    if (required) {
      sections.push_back(RecordSection{kTagRequiredSigner, bytes_of(required->bytes, kKeySize)});
      append_record_section(body, sections.back().tag, sections.back().bytes);
    }
    if (signer) sections.push_back(signature_section(*signer, context, body));
    return sections;
  };
}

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
