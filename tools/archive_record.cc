/*
 * Reads the record stored ahead of the archive's banner and header, working backwards: the
 * footer's place follows from the summary, and the footer gives the size of the body before it.
 * The body is unstuffed, parsed and checked against the header's file count before anything is
 * copied out. A bad record is reported through the state, and only a failed open throws.
 */
#include "tools/archive_record.h"

#include <cstdio>
#include <cstring>

#include "container/config_header.h"
#include "tools/tool_error.h"

namespace kx7 {
namespace {

bool read_at(std::FILE* file, uint64_t offset, uint8_t* bytes, size_t n) {
  return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
         std::fread(bytes, 1, n, file) == n;
}

}  // namespace

ArchiveRecord read_archive_record(const ArchiveSummary& archive) {
  ArchiveRecord out;
  const int64_t footer_at = footer_offset_before(archive.header_offset, archive.banner_length);
  if (footer_at < 0) return out;
  std::FILE* file = std::fopen(archive.path.c_str(), "rb");
  if (file == nullptr) throw ToolError(kToolRefused, "cannot open " + archive.path);
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};
  uint8_t footer[kRecordFooterSize];
  uint32_t stored = 0;
  if (!read_at(file, static_cast<uint64_t>(footer_at), footer, sizeof footer) ||
      !parse_record_footer(footer, stored)) {
    return out;
  }
  // Set ahead of the checks, so each early return from here on reports damage; only the last step
  // changes it to sound.
  out.state = RecordState::damaged;
  // Must precede the allocation and the subtraction, which both rely on stored: footer_at 100 and
  // stored 40 put the body at 60.
  if (!stored_record_fits(stored, footer_at)) return out;
  std::vector<uint8_t> body(stored);
  if (!read_at(file, static_cast<uint64_t>(footer_at - stored), body.data(), stored)) return out;
  const int64_t size = unstuff_record(body.data(), stored);
  ExtensionRecord record;
  if (size < 0 || !parse_extension_record(body.data(), static_cast<uint32_t>(size), record)) {
    return out;
  }
  if (!member_count_matches(record, archive.file_count)) return out;
  // No check below returns early, so a damaged result has no members or sections.
  RecordCursor cursor = record_members(record);
  RecordMember member;
  while (next_record_member(cursor, member)) out.members.push_back(record_entry_of(member));
  // A digest that is absent or of another size only leaves the flag unset; the record still counts
  // as sound.
  if (record.stream_digest.bytes != nullptr && record.stream_digest.size == kDigestSize) {
    out.has_stream_digest = true;
    std::memcpy(out.stream_digest.bytes, record.stream_digest.bytes, kDigestSize);
  }
  RecordSections walk{&record};
  uint16_t tag = 0;
  RecordSpan section;
  while (next_record_section(walk, tag, section)) out.sections.emplace_back(tag, section.size);
  out.stored_size = stored + kRecordFooterSize;
  out.state = RecordState::sound;
  return out;
}

std::string digest_hex(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest.bytes) {
    // High half first: 0xA7 becomes "a7".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

}  // namespace kx7
