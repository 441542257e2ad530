#include "frontend/extraction_run.h"

#include <cstring>

#include "common/fatal.h"
#include "common/messages.h"
#include "container/member_files.h"
#include "container/member_stream.h"
#include "container/output_files.h"
#include "frontend/background_decoding.h"

namespace kx7 {
namespace {

// Decoding stops quietly once this many bytes have been handed over.
constexpr uint32_t kOutputLimit = 1000000000;
// The command buffers; the interpreter never runs more than 123 characters
// anyway, so a command that does not fit is simply not run.
constexpr size_t kCommandSize = 150;

// Joins the three parts into `out`; false (and an empty text) when the
// result does not fit.
bool build_command(char (&out)[kCommandSize], const char* a, const char* b, const char* c) {
  const size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
  out[0] = '\0';
  if (la + lb + lc >= kCommandSize) return false;
  std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb);
  std::memcpy(out + la + lb, c, lc);
  out[la + lb + lc] = '\0';
  return true;
}

}  // namespace

int run_extraction(Platform& platform, ArchiveFile& archive, const DestinationPath& destination,
                   OverwriteMode& overwrite_mode, Platform* background_files) {
  // Fixed before decoding begins.
  char start_command[kCommandSize];
  char delete_command[kCommandSize];
  const bool start_fits =
      build_command(start_command, destination.text, "SEASTART ", destination.text);
  const bool delete_fits =
      build_command(delete_command, "DEL ", destination.text, "SEASTART.* > NUL");

  OutputFiles output_files{platform, overwrite_mode};
  MemberFiles member_files(output_files, destination);
  MemberSink sink(member_files);

  platform.seek_to(archive.archive_handle, archive.data_offset);
  decode_archive(archive, background_files, sink, kOutputLimit);
  if (sink.member_incomplete()) {
    // The stream ended, or the limit cut it, inside a header or a member's
    // data: that member can never be verified. Its bytes so far stay.
    member_files.close_incomplete();
    FatalError(kExitDamaged, kMsgDamaged);
  }

  platform.close_file(archive.archive_handle);
  archive.archive_handle = -1;
  platform.write_out(kMsgEverythingOk);

  if (archive.header.run_seastart != 0) {
    if (start_fits) platform.run_command(start_command);
    if (delete_fits) platform.run_command(delete_command);
  }
  return kExitOk;
}

}  // namespace kx7
