/*
 * Turns the bytes of an extension record into views that point into them. parse_extension_record
 * checks the digest, the framing and the member entries first; the section lookups and the member
 * cursor then walk the same bytes again, so a record is to be used only after parsing returned
 * true. The body must stay in place and unchanged while a record, section or member is in use.
 * Names and link targets come with a length, not a terminator.
 */
#include "container/extension_record.h"

#include <cstring>

#include "common/endian.h"
#include "platform/cp437.h"

namespace kx7 {
namespace {

// Lower-case digits give -1 like any other character.
int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one member entry at `at` of `span`; false when it does not fit or
// breaks a rule. `*next` receives the offset behind it.
bool read_member_entry(const RecordSpan& span, uint32_t at, RecordMember& member, uint32_t* next) {
  // The caller keeps `at` within the span, so the subtraction cannot wrap; at the span's very end
  // it gives 0 and the entry is refused.
  if (span.size - at < kMemberEntryMin) return false;
  const uint8_t* p = span.bytes + at;
  const uint8_t kind = p[0];
  if (kind > static_cast<uint8_t>(MemberKind::link)) return false;
  member.kind = static_cast<MemberKind>(kind);
  member.mode = load_le16(p + 1);
  if ((member.mode & ~kRecordModeBits) != 0) return false;
  member.mtime = static_cast<int64_t>(load_le64(p + 3));
  std::memcpy(member.digest.bytes, p + 11, kDigestSize);
  uint32_t offset = at + kMemberEntryFixed;
  const uint16_t name_length = load_le16(span.bytes + offset);
  offset += 2;
  // The 2 extra bytes are the target's length field, which is read right behind the name without
  // another check.
  if (name_length > kMaxRecordText || span.size - offset < name_length + 2u) return false;
  member.name = reinterpret_cast<const char*>(span.bytes + offset);
  member.name_length = name_length;
  // An empty name passes here, but only for a kind other than link.
  if (name_length != 0 && !valid_record_name(member.name, name_length)) return false;
  // A link is made at the end, by its name in the record.
  if (member.kind == MemberKind::link && name_length == 0) return false;
  offset += name_length;
  const uint16_t target_length = load_le16(span.bytes + offset);
  offset += 2;
  if (target_length > kMaxRecordText || span.size - offset < target_length) return false;
  member.target = reinterpret_cast<const char*>(span.bytes + offset);
  member.target_length = target_length;
  // A link names its target; a file has none.
  if ((member.kind == MemberKind::link) != (target_length != 0)) return false;
  if (std::memchr(member.target, '\0', target_length) != nullptr) return false;
  *next = offset + target_length;
  return true;
}

// The members section: its count and entries, every entry sound.
bool read_members_section(const RecordSpan& section, ExtensionRecord& record) {
  if (section.size < 4) return false;
  record.member_count = load_le32(section.bytes);
  record.members = {section.bytes + 4, section.size - 4};
  // Each entry takes kMemberEntryMin bytes or more: the count is bounded
  // by the section's size before any entry is read.
  if (record.member_count > record.members.size / kMemberEntryMin) return false;
  uint32_t offset = 0;
  for (uint32_t k = 0; k < record.member_count; ++k) {
    RecordMember member;
    if (!read_member_entry(record.members, offset, member, &offset)) return false;
  }
  // The entries must fill the section exactly; bytes left over behind the last one make it
  // unsound.
  return offset == record.members.size;
}

// Calls `visit` for every section in order; false when the framing is
// broken or `visit` says so.
template <typename Visit>
bool each_section(const uint8_t* body, uint32_t size, Visit visit) {
  // The digest at the end belongs to no section. The size must be at least kDigestSize, or this
  // wraps; parsing ensures it through kMinRecordBody.
  const uint32_t end = size - kDigestSize;
  uint32_t at = kRecordPreambleSize;
  while (at < end) {
    if (end - at < kSectionHeadSize) return false;
    const uint16_t tag = load_le16(body + at);
    const uint32_t length = load_le32(body + at + 2);
    at += kSectionHeadSize;
    // Compared with what is left, since at + length could wrap for a length near 2^32.
    if (length > end - at) return false;
    if (!visit(tag, RecordSpan{body + at, length})) return false;
    at += length;
  }
  return true;
}

}  // namespace

// The digits are read from the highest down: 1, 2, C at the end give 0x12C, or 300. On failure
// stored_length keeps its old value.
bool parse_record_footer(const uint8_t* footer, uint32_t& stored_length) {
  if (std::memcmp(footer, kRecordFooterMagic, kRecordFooterMagicSize) != 0) return false;
  uint32_t value = 0;
  for (uint32_t k = kRecordFooterMagicSize; k < kRecordFooterSize; ++k) {
    const int digit = hex_value(footer[k]);
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  stored_length = value;
  return true;
}

// Works in place and returns the new length, or -1 when a stuffed byte lacks its zero; the buffer
// is then already partly rewritten. A stuffed byte, 0 and 7 shrink from 3 bytes to 2.
int64_t unstuff_record(uint8_t* bytes, uint32_t n) {
  uint32_t out = 0;
  for (uint32_t k = 0; k < n; ++k) {
    // `out` never runs ahead of k, so the write cannot destroy a byte still to be read.
    bytes[out++] = bytes[k];
    if (bytes[k] != kStuffedByte) continue;
    if (k + 1 >= n || bytes[k + 1] != 0) return -1;
    ++k;
  }
  return out;
}

bool parse_extension_record(const uint8_t* body, uint32_t size, ExtensionRecord& record) {
  record = ExtensionRecord{};
  if (size < kMinRecordBody) return false;
  if (std::memcmp(body, kRecordMagic, kRecordMagicSize) != 0) return false;
  if (load_le16(body + 4) != kRecordVersion || load_le16(body + 6) != 0) return false;
  Digest stored;
  std::memcpy(stored.bytes, body + size - kDigestSize, kDigestSize);
  // The digest is compared before any section length is used, so a damaged body is refused as a
  // whole.
  if (!(strong_digest(body, size - kDigestSize) == stored)) return false;
  record.body = body;
  record.size = size;
  bool have_members = false;
  return each_section(body, size, [&](uint16_t tag, const RecordSpan& section) {
    if (tag == kTagMembers) {
      if (have_members) return false;
      have_members = true;
      return read_members_section(section, record);
    }
    if (tag == kTagStreamDigest) {
      // A non-null pointer marks a stream digest already seen; a second one is refused, like a
      // second members section.
      if (record.stream_digest.bytes != nullptr || section.size != kDigestSize) return false;
      record.stream_digest = section;
    }
    // Sections with other tags are accepted unread; find_record_section can still fetch them.
    return true;
  });
}

// Gives the first section with the tag, or an empty span.
RecordSpan find_record_section(const ExtensionRecord& record, uint16_t tag) {
  RecordSpan found;
  if (record.body == nullptr) return found;
  each_section(record.body, record.size, [&](uint16_t section_tag, const RecordSpan& section) {
    if (section_tag != tag) return true;
    found = section;
    // False only stops the walk at the match, which is why the result of each_section is ignored.
    return false;
  });
  return found;
}

bool next_record_section(RecordSections& walk, uint16_t& tag, RecordSpan& section) {
  const ExtensionRecord* record = walk.record;
  if (record == nullptr || record->body == nullptr) return false;
  // The framing was checked when the record was parsed.
  const uint32_t end = record->size - kDigestSize;
  if (walk.offset >= end || end - walk.offset < kSectionHeadSize) return false;
  tag = load_le16(record->body + walk.offset);
  const uint32_t length = load_le32(record->body + walk.offset + 2);
  walk.offset += kSectionHeadSize;
  if (length > end - walk.offset) return false;
  section = RecordSpan{record->body + walk.offset, length};
  walk.offset += length;
  return true;
}

// The cursor keeps the record's address, so the record must outlive it.
RecordCursor record_members(const ExtensionRecord& record) { return RecordCursor{&record, 0, 0}; }

bool next_record_member(RecordCursor& cursor, RecordMember& member) {
  if (cursor.record == nullptr || cursor.index >= cursor.record->member_count) return false;
  // Every entry was checked when the record was parsed.
  if (!read_member_entry(cursor.record->members, cursor.offset, member, &cursor.offset)) {
    return false;
  }
  // The offset has already moved behind the entry; index and offset must advance together.
  ++cursor.index;
  return true;
}

bool valid_record_name(const char* name, size_t n) {
  if (n == 0 || n > kMaxRecordText) return false;
  size_t component = 0;  // where the current component begins
  // k runs to n inclusive, so the end closes the last component as a slash would. In "a/../b" the
  // slash at 4 closes the component begun at 2, length 2, and ".." is refused; a leading, doubled
  // or trailing slash gives length 0.
  for (size_t k = 0; k <= n; ++k) {
    if (k < n && name[k] != '/') {
      if (name[k] == '\0' || name[k] == '\\' || name[k] == ':') return false;
      continue;
    }
    const size_t length = k - component;
    if (length == 0) return false;
    if (name[component] == '.' && (length == 1 || (length == 2 && name[component + 1] == '.'))) {
      return false;
    }
    component = k + 1;
  }
  // Every character whole and valid UTF-8.
  for (size_t k = 0; k < n;) {
    char32_t code_point = 0;
    const size_t used = decode_utf8(name + k, n - k, &code_point);
    if (used == 0) return false;
    k += used;
  }
  return true;
}

}  // namespace kx7
