#include "frontend/extraction_run.h"

#include <cstring>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/stream_format.h"
#include "container/archive_input.h"
#include "container/member_files.h"
#include "container/member_listing.h"
#include "container/member_stream.h"
#include "container/output_files.h"
#include "frontend/background_decoding.h"

namespace kx7 {
namespace {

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

// A command line the platform would have run, on a line of its own.
void show_command(Platform& platform, const char* command, bool fits) {
  if (!fits || std::strlen(command) > kMaxCommandLength) return;
  platform.write_out(command);
  platform.write_out("\n");
}

// The self-extractor's side of the shared listing: the console as it
// shows every text, and an error that ends the program.
struct ConsoleListingOutput final : ListingOutput {
  ConsoleListingOutput(Platform& console, const char* name)
      : platform(console), archive_name(name) {}

  void write(Stream stream, const char* text, size_t n) override {
    platform.write_text(stream, text, n);
  }
  void write_archive_name(Stream stream) override { platform.write_text(stream, archive_name); }
  void fail(int code) override {
    platform.write_text(Stream::err, "\n");
    exit_program(code);
  }

  Platform& platform;
  const char* archive_name;
};

// The compressed bytes at hand: behind the header, and the volume files
// that can be opened now.
uint64_t stream_size(Platform& platform, const ArchiveFile& archive) {
  const uint32_t length = platform.file_length(archive.archive_handle);
  uint64_t size = length > archive.data_offset ? length - archive.data_offset : 0;
  for (int number = 1; number <= archive.header.last_volume; ++number) {
    char name[kMaxPath + 1];
    if (!make_volume_name(archive.archive_path, number, name, sizeof name)) break;
    const int handle = platform.open_read_host(name);
    if (handle < 0) continue;
    size += platform.file_length(handle);
    platform.close_file(handle);
  }
  return size;
}

}  // namespace

void decode_members(ArchiveFile& archive, Platform* background_files, MemberHandler& handler,
                    MemberFiles& member_files, RunsAhead* ahead) {
  MemberSink sink(handler);
  archive.platform->seek_to(archive.archive_handle, archive.data_offset);
  decode_archive(archive, background_files, sink, kOutputLimit, ahead);
  if (sink.member_incomplete()) {
    // The stream ended, or the limit cut it, inside a header or a member's
    // data: that member can never be verified. Its bytes so far stay.
    member_files.close_incomplete();
    FatalError(kExitDamaged, kMsgDamaged);
  }
}

int run_inspection(Platform& platform, ArchiveFile& archive, bool listing, const char* archive_name,
                   Platform* background_files) {
  const uint64_t compressed = stream_size(platform, archive);
  ConsoleListingOutput output(platform, archive_name);
  // The console converts CP437 for itself.
  MemberListing handler(output, listing, false);
  MemberSink sink(handler);
  write_listing_heads(handler);
  platform.seek_to(archive.archive_handle, archive.data_offset);
  decode_archive(archive, background_files, sink, kOutputLimit);
  finish_listing(handler, sink, compressed);
  return kExitOk;
}

int run_extraction(Platform& platform, ArchiveFile& archive, const DestinationPath& destination,
                   OverwriteMode& overwrite_mode, Platform* background_files, RunOptions options) {
  // Fixed before decoding begins.
  char start_command[kCommandSize];
  char delete_command[kCommandSize];
  const bool start_fits =
      build_command(start_command, destination.text, "SEASTART ", destination.text);
  const bool delete_fits =
      build_command(delete_command, "DEL ", destination.text, "SEASTART.* > NUL");

  OutputFiles output_files{platform, overwrite_mode};
  MemberFiles member_files(output_files, destination);
  member_files.quiet = options.quiet;
  member_files.choice = options.choice;
  extract_members(archive, background_files, member_files);

  platform.close_file(archive.archive_handle);
  archive.archive_handle = -1;
  platform.write_out(kMsgEverythingOk);

  if (archive.header.run_seastart != 0 && options.no_run) {
    show_command(platform, start_command, start_fits);
    show_command(platform, delete_command, delete_fits);
  } else if (archive.header.run_seastart != 0) {
    if (start_fits) platform.run_command(start_command);
    if (delete_fits) platform.run_command(delete_command);
  }
  return kExitOk;
}

}  // namespace kx7
