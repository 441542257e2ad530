// The extension record: what a Linux file has beyond the member stream
// (its mode, a symbolic link's target, a name without a CP437 form, its
// time in UTC) and a strong checksum of every member and of the whole
// compressed stream. docs/extension-record.md describes the layout for a
// second implementation; this header states each of its facts once.
//
//   program image | stored record | footer | banner | ConfigHeader | stream
//
// An extractor that knows nothing of it sees the record as part of the
// program image: the header search passes over it (no header magic can
// stand in it, see kStuffedByte) and the member stream is unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/strong_checksum.h"

namespace kx7 {

// --- Footer: 16 bytes right before the banner. ---
// "kx7-ext:" and the stored record's length as 8 upper-case hex digits;
// none of its bytes can begin a header magic.
inline constexpr char kRecordFooterMagic[] = "kx7-ext:";
inline constexpr uint32_t kRecordFooterMagicSize = 8;
inline constexpr uint32_t kRecordFooterSize = 16;
static_assert(sizeof kRecordFooterMagic == kRecordFooterMagicSize + 1);

// Where the footer stands for a header at `header_offset` behind a banner
// of `banner_length` bytes; below 0 when no footer can stand there.
inline int64_t footer_offset_before(int64_t header_offset, uint32_t banner_length) {
  return header_offset - banner_length - int64_t{kRecordFooterSize};
}

// --- Stored form. ---
// The header magic's first character. In the stored record every such
// byte is followed by an added 0x00, so the header magic (whose second
// character is not 0x00) never occurs there, whatever names it holds.
inline constexpr uint8_t kStuffedByte = 0x4B;
// A record longer than this, stored, is damage: no allocation is larger.
inline constexpr uint32_t kMaxStoredRecord = 64u << 20;

// --- Body: the stored record with the added bytes taken out. ---
// Little-endian throughout:
//   magic "kx7e" | version u16 | flags u16 (0) | sections... | BLAKE2b-256
// The digest covers every byte in front of it. Each section is
//   tag u16 | length u32 | length bytes
// and a reader skips a section whose tag it does not know.
inline constexpr char kRecordMagic[] = "kx7e";
inline constexpr uint32_t kRecordMagicSize = 4;
inline constexpr uint16_t kRecordVersion = 1;
inline constexpr uint32_t kRecordPreambleSize = 8;  // magic, version, flags
inline constexpr uint32_t kSectionHeadSize = 6;
inline constexpr uint32_t kMinRecordBody = kRecordPreambleSize + kDigestSize;

// Whether a stored record of the length a footer at `footer_at` names can
// stand in front of it; a footer that names one that cannot is damage.
inline bool stored_record_fits(uint32_t stored, int64_t footer_at) {
  return stored <= footer_at && stored <= kMaxStoredRecord && stored >= kMinRecordBody;
}

// Section tags. Each known tag stands at most once.
enum RecordTag : uint16_t {
  // u32 count, then one entry per member in stream order (kMemberEntry*).
  kTagMembers = 1,
  // 32 bytes: BLAKE2b-256 of the compressed stream, from data_offset to the
  // end of the program file, then every volume file whole, in order.
  kTagStreamDigest = 2,
  // Reserved: the stream's block index, for decoding in parallel.
  kTagBlockIndex = 3,
  // The record's last section: the signer's public key and signature
  // (signature/signed_statement.h).
  kTagSignature = 4,
  // A public key: only an archive signed by it may be extracted.
  kTagRequiredSigner = 5,
};

// A member entry: kind u8 | mode u16 | mtime i64 | digest[32] |
// name length u16 | name | target length u16 | target.
inline constexpr uint32_t kMemberEntryFixed = 1 + 2 + 8 + kDigestSize;
inline constexpr uint32_t kMemberEntryMin = kMemberEntryFixed + 2 + 2;
// Names and link targets: at most this many bytes, no NUL.
inline constexpr uint32_t kMaxRecordText = 1023;
// The mode bits a record carries: permissions only, never set-uid,
// set-gid or sticky.
inline constexpr uint16_t kRecordModeBits = 0777;

enum class MemberKind : uint8_t { file = 0, link = 1 };

// One member as the record describes it. Plain data: the texts point into
// the record's body and are not NUL-terminated.
struct RecordMember {
  MemberKind kind = MemberKind::file;
  uint16_t mode = 0;             // permission bits, within kRecordModeBits
  int64_t mtime = 0;             // modification time, seconds since 1970-01-01 UTC
  Digest digest;                 // BLAKE2b-256 of the member's data
  const char* name = nullptr;    // UTF-8, "/" between folders; empty: the
  uint16_t name_length = 0;      // stream's CP437 name is the name
  const char* target = nullptr;  // a link's target as stored; empty for a file
  uint16_t target_length = 0;
};

// A section's bytes; null when the record has no such section.
struct RecordSpan {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
};

// A record that passed parse_extension_record; it points into the body,
// which must stay alive.
struct ExtensionRecord {
  const uint8_t* body = nullptr;
  uint32_t size = 0;          // of the body, digest included
  uint32_t member_count = 0;  // 0 without a members section
  RecordSpan members;         // the entries behind the count
  RecordSpan stream_digest;   // kDigestSize bytes, or none
};

// The 16 bytes before the banner: true with the stored length when they
// are a footer; false for an archive without a record.
bool parse_record_footer(const uint8_t* footer, uint32_t& stored_length);
// The stored bytes become the body, in place; the body's length, or -1 when
// a stuffed byte is not followed by its 0x00.
int64_t unstuff_record(uint8_t* bytes, uint32_t n);
// True when the body is a sound record of this version: its digest, its
// framing and every member entry check. Fills `record`.
bool parse_extension_record(const uint8_t* body, uint32_t size, ExtensionRecord& record);
// A members section must describe the header's files, one entry each.
inline bool member_count_matches(const ExtensionRecord& record, uint32_t file_count) {
  return record.members.bytes == nullptr || record.member_count == file_count;
}
// The first section with this tag, for sections only the caller knows.
RecordSpan find_record_section(const ExtensionRecord& record, uint16_t tag);

// Reads the sections in order, whatever their tags.
struct RecordSections {
  const ExtensionRecord* record = nullptr;
  uint32_t offset = kRecordPreambleSize;  // of the next section's head
};
// The next section's tag and bytes; false after the last.
bool next_record_section(RecordSections& walk, uint16_t& tag, RecordSpan& section);

// Reads the members in stream order.
struct RecordCursor {
  const ExtensionRecord* record = nullptr;
  uint32_t offset = 0;  // in record->members
  uint32_t index = 0;   // of the next member
};
RecordCursor record_members(const ExtensionRecord& record);
// The next member; false after the last.
bool next_record_member(RecordCursor& cursor, RecordMember& member);

// A relative UTF-8 path of one or more components between single "/",
// none of them "." or ".."; no NUL, "\\" or ":".
bool valid_record_name(const char* name, size_t n);

}  // namespace kx7
