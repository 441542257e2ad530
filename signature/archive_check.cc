#include "signature/archive_check.h"

#include <cstring>

#include "common/fatal.h"
#include "common/messages.h"
#include "container/archive_input.h"
#include "container/record_loading.h"
#include "signature/key_text.h"
#include "signature/signed_statement.h"

namespace kx7 {
namespace {

[[noreturn]] void damaged() { FatalError(kExitDamaged, kMsgDamaged); }

// Working memory given back however the check ends: the tool's end handler
// leaves by exception.
struct OwnedBlock {
  explicit OwnedBlock(void* owned) : block(owned) {}
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  ~OwnedBlock() { checked_free(block); }
  void* block;
};

// The public key in a key file (--key): a host path, used as given.
PublicKey read_key_file(Platform& platform, const char* host_path) {
  const int handle = platform.open_read_host(host_path);
  if (handle < 0) FatalError(kExitBadCommandLine, kMsgKeyFileUnusable);
  char text[kKeyLineLength + 2];
  uint32_t held = 0;
  while (held < sizeof text) {
    const uint32_t n = read_or_fail(platform, handle, text + held, sizeof text - held);
    if (n == 0) break;
    held += n;
  }
  platform.close_file(handle);
  PublicKey key;
  if (!parse_public_key(text, held, key)) FatalError(kExitBadCommandLine, kMsgKeyFileUnusable);
  return key;
}

// The digest of n bytes of the program file from `offset`.
Digest digest_of_range(Platform& platform, int handle, uint32_t offset, uint32_t n,
                       uint8_t* buffer) {
  StrongChecksum sum;
  strong_reset(sum);
  if (!platform.seek_to(handle, offset)) damaged();
  while (n > 0) {
    const uint32_t got =
        read_or_fail(platform, handle, buffer, n < kArchiveReadSize ? n : kArchiveReadSize);
    if (got == 0) damaged();
    strong_add(sum, buffer, got);
    n -= got;
  }
  return strong_finish(sum);
}

// True when the file holds only zeros from `at` up to `end`.
bool only_zeros(Platform& platform, int handle, uint32_t at, uint32_t end, uint8_t* buffer) {
  if (!platform.seek_to(handle, at)) return false;
  while (at < end) {
    const uint32_t want = end - at < kArchiveReadSize ? end - at : kArchiveReadSize;
    const uint32_t got = read_or_fail(platform, handle, buffer, want);
    if (got == 0) return false;
    for (uint32_t i = 0; i < got; ++i) {
      if (buffer[i] != 0) return false;
    }
    at += got;
  }
  return true;
}

// The volume files as the extraction reads them, but the program file is
// kept open: the extraction goes on with the very file that was checked,
// not with whatever its name may point to by then.
struct KeepingVolumes final : VolumeSource {
  KeepingVolumes(Platform& platform, int program_file) : files(platform), kept(program_file) {}

  uint32_t read(int handle, uint8_t* buffer, uint32_t n) override {
    return files.read(handle, buffer, n);
  }
  int open_volume(const char* host_path) override { return files.open_volume(host_path); }
  void close(int handle) override {
    if (handle != kept) files.close(handle);
  }
  void ask_next_disk() override { files.ask_next_disk(); }

  PlatformVolumes files;
  int kept;
};

// The stream's digest, read as the extraction will read it: to the end of
// the program file, then every volume, asking for the next disk when one
// cannot be opened. The program file is the archive's file again afterwards.
Digest digest_of_stream(Platform& platform, ArchiveFile& archive, uint8_t* buffer) {
  const int program_file = archive.archive_handle;
  KeepingVolumes volumes(platform, program_file);
  ArchiveInput input;
  init_archive_input(input, archive, volumes);
  if (!platform.seek_to(program_file, archive.data_offset)) damaged();
  StrongChecksum sum;
  strong_reset(sum);
  for (;;) {
    const uint16_t got = read_archive(input, buffer, kArchiveReadSize);
    if (got == 0 && !volumes_remain(input)) break;
    strong_add(sum, buffer, got);
  }
  release_archive_input(input);
  if (archive.archive_handle != program_file) {
    platform.close_file(archive.archive_handle);
    archive.archive_handle = program_file;
  }
  return strong_finish(sum);
}

// The signer of a record with a signature section, once the signature,
// the required signer and the stream's digest all check.
PublicKey verified_signer(Platform& platform, ArchiveFile& archive, const LoadedRecord& loaded,
                          const RecordSpan& signature_span, const RecordSpan& required_span) {
  const ExtensionRecord& record = loaded.record;
  SignatureSection section;
  const int64_t signed_length = signed_body_length(record, signature_span);
  if (!parse_signature_section(signature_span, section) || signed_length < 0 ||
      record.stream_digest.bytes == nullptr) {
    damaged();
  }
  if (section.image_length > loaded.record_offset) damaged();
  const OwnedBlock owned(checked_alloc(kArchiveReadSize));
  uint8_t* buffer = static_cast<uint8_t*>(owned.block);
  const int handle = archive.archive_handle;
  SignedParts parts;
  parts.image_length = section.image_length;
  parts.image = digest_of_range(platform, handle, 0, section.image_length, buffer);
  if (!only_zeros(platform, handle, section.image_length, loaded.record_offset, buffer)) {
    damaged();
  }
  parts.record = strong_digest(record.body, static_cast<size_t>(signed_length));
  const uint16_t banner_length = archive.header.banner_length;
  parts.banner =
      digest_of_range(platform, handle, archive.data_offset - kConfigHeaderSize - banner_length,
                      banner_length, buffer);
  parts.header = archive.header.raw;
  if (!section_signs(section, parts)) damaged();
  PublicKey required;
  if (required_span.bytes != nullptr &&
      (!parse_required_signer(required_span, required) || !same_key(required, section.key))) {
    damaged();
  }
  if (!stream_matches_record(platform, archive, record)) damaged();
  return section.key;
}

void write_signer(Platform& platform, const PublicKey& key) {
  FingerprintText fingerprint;
  key_fingerprint(key, fingerprint);
  platform.write_out(kSignedByText);
  platform.write_out(fingerprint);
  platform.write_out("\n");
}

}  // namespace

bool stream_matches_record(Platform& platform, ArchiveFile& archive,
                           const ExtensionRecord& record) {
  if (record.stream_digest.bytes == nullptr) return false;
  const OwnedBlock owned(checked_alloc(kArchiveReadSize));
  Digest stated;
  std::memcpy(stated.bytes, record.stream_digest.bytes, kDigestSize);
  return digest_of_stream(platform, archive, static_cast<uint8_t*>(owned.block)) == stated;
}

bool check_archive_signature(Platform& platform, ArchiveFile& archive, bool signature_required,
                             PublicKey& signer) {
  LoadedRecord loaded;
  const RecordLoad load = load_extension_record(archive, loaded);
  const OwnedBlock body(loaded.body);
  if (load == RecordLoad::damaged) damaged();
  RecordSpan signature_span, required_span;
  if (load == RecordLoad::loaded) {
    signature_span = find_record_section(loaded.record, kTagSignature);
    required_span = find_record_section(loaded.record, kTagRequiredSigner);
  }
  if (signature_span.bytes == nullptr) {
    if (signature_required || required_span.bytes != nullptr) damaged();
    return false;
  }
  signer = verified_signer(platform, archive, loaded, signature_span, required_span);
  return true;
}

void SignedArchiveCheck::check(Platform& platform, ArchiveFile& archive, const char* key_file) {
  PublicKey pinned;
  if (key_file != nullptr) pinned = read_key_file(platform, key_file);
  PublicKey signer;
  const bool is_signed = check_archive_signature(platform, archive, signature_required, signer);
  if (is_signed) write_signer(platform, signer);
  if (key_file != nullptr && (!is_signed || !same_key(signer, pinned))) {
    FatalError(kExitDamaged, kMsgNotSignedByKey);
  }
}

}  // namespace kx7
