// The writer's side of the extension record (container/extension_record.h):
// the body from what the writer learnt of each member and of the stream,
// then its stored form and footer, which go right before the banner.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "container/extension_record.h"

namespace kx7 {

// One member's part of the record.
struct RecordEntry {
  MemberKind kind = MemberKind::file;
  uint16_t mode = 0644;     // permission bits; others are dropped
  int64_t mtime = 0;        // seconds since 1970-01-01 UTC
  Digest digest;            // of the member's data
  std::string utf8_name;    // empty when the CP437 name is the name
  std::string link_target;  // a link's target; empty for a file
};

// The entry a parsed member stands for (its texts copied out).
RecordEntry record_entry_of(const RecordMember& member);

// A section that other code adds: its tag (one the reader may not know)
// and its bytes.
struct RecordSection {
  uint16_t tag = 0;
  std::string bytes;
};

// What else stands in front of the stream, as the archive will hold it:
// the program image (without the zeros that may pad it), the banner and
// the 37 header bytes. A signature covers them.
struct RecordFront {
  std::string_view program_image;
  std::string_view banner;
  std::string_view header;
};

// What an extender sees once the stream is written: the stream's digest,
// the body so far (preamble and every section in front of its own) and
// the rest of the archive's front.
struct RecordContext {
  const Digest& stream_digest;
  const std::string& body_so_far;
  const RecordFront& front;
};
// Returns the sections to add, in order, behind the writer's own.
using RecordExtender = std::function<std::vector<RecordSection>(const RecordContext&)>;

// The body: preamble, the members, the stream's digest, the extender's
// sections, and the digest over all of it. Throws ArchiveError when a text
// is too long or the record too large.
std::string build_record_body(const std::vector<RecordEntry>& entries, const Digest& stream_digest,
                              const RecordExtender& extender = nullptr,
                              const RecordFront& front = {});

// `first`'s sections, then `second`'s, which sees the body with `first`'s
// in it; either may be empty.
RecordExtender chain_record_extenders(RecordExtender first, RecordExtender second);

// A section's framing, appended to a body: tag, length, bytes.
void append_record_section(std::string& body, uint16_t tag, const std::string& bytes);

// The body as it stands in the archive: each kStuffedByte followed by a
// 0x00, then the 16-byte footer.
std::string stored_record(const std::string& body);

}  // namespace kx7
