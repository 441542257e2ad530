// An archive looked at without extracting it: the listing of its members,
// or the verification of every one, and nothing written to disk. The
// archive tool (kx7 list, kx7 test) and the self-extractor (--list,
// --check) both run this handler over their member stream, so they print
// the same bytes and give the same verdicts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/member_stream.h"
#include "platform/platform.h"

namespace kx7 {

// Where the texts go. Texts are CP437: a member name arrives with its
// control bytes, ESC and DEL written as \xNN (and with every byte from 0x80
// so written when `escape_high` is set), so that only the bytes 0x80..0xFF
// remain for the output to show in its character set; its "\" separators
// arrive as "/", as host paths read.
class ListingOutput {
 public:
  virtual void write(Stream stream, const char* text, size_t n) = 0;
  // The archive as the user named it, a host path.
  virtual void write_archive_name(Stream stream) = 0;
  // Host text (UTF-8, from the extension record), shown as it is.
  virtual void write_host_text(Stream stream, const char* text, size_t n) {
    write(stream, text, n);
  }
  // Some of the stream has been read.
  virtual void progress() {}
  // Ends the run with `code`; the error text written to Stream::err so far
  // is its message, without the line end. Does not return.
  virtual void fail(int code) = 0;

 protected:
  ~ListingOutput() = default;
};

struct MemberListing final : MemberHandler {
  MemberListing(ListingOutput& listing_output, bool list_members, bool escape_high_bytes)
      : output(listing_output), listing(list_members), escape_high(escape_high_bytes) {}

  bool open_member(const MemberHeader& header, bool refused) override;
  void member_data(const uint8_t*, uint32_t) override {}
  void member_progress(const MemberHeader&, bool, unsigned) override { output.progress(); }
  void finish_member(const MemberHeader& header, bool written, uint16_t value) override;

  ListingOutput& output;
  bool listing;                  // list every member; false: stop at the first that fails
  bool escape_high;              // names' bytes 0x80..0xFF as \xNN
  bool refused = false;          // the current member's name is never written
  bool ends_extraction = false;  // the current member names a folder
  uint64_t members = 0;
  uint64_t total = 0;  // bytes of all members
  uint64_t damaged = 0;
  // Set by the extension record before each member's end: host text the
  // member's line ends with (its mode, link target, UTF-8 name), and the
  // verdict of its strong checksum.
  const char* note = nullptr;
  size_t note_length = 0;
  bool strong_mismatch = false;
};

// The column heads of a listing (nothing when only verifying).
void write_listing_heads(MemberListing& listing);
// After the stream: a stream that ended inside a member fails naming it;
// then the listing's total line (`stream_size`: the compressed bytes) and
// its verdict on damaged members, or the verification's one line.
void finish_listing(MemberListing& listing, const MemberSink& sink, uint64_t stream_size);
// Fails with "ARCHIVE: member "NAME": what", NAME the member the stream
// was inside of.
void fail_inside_member(MemberListing& listing, const MemberSink& sink, const char* what);

}  // namespace kx7
