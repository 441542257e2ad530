// The decoded stream is the member files back to back, each behind a small
// record header:
//
//   header_length (1 byte) | MemberHeader (header_length bytes) | data (size bytes)
//
//   MemberHeader: attributes u16 | date u16 | time u16 | check u32 | size u32 | name
//
// Numbers are little-endian. The name ends at the header's end or at its
// first NUL. check = size + ((X ^ 0xA55A) << 16), X being the XOR of the data
// taken as 16-bit little-endian words (an odd last byte has a zero high half).
//
// MemberSink splits the stream into members in one pass, whatever the chunk
// boundaries (a header may be cut at any byte, as may the data), and leaves
// every effect to a MemberHandler: the extractor writes files and console
// lines (container/member_files.h); the archive tool lists or tests members
// without touching files. Parsing, the name rules, the checksum and the
// verdict live here so that both agree on them.
#pragma once

#include <cstdint>

#include "decoder/stream_io.h"

namespace kx7 {

// The member header's fields, little-endian, by offset; the name follows
// the fixed part.
inline constexpr int kMemberAttributesAt = 0;
inline constexpr int kMemberDateAt = 2;
inline constexpr int kMemberTimeAt = 4;
inline constexpr int kMemberCheckAt = 6;
inline constexpr int kMemberSizeAt = 10;
inline constexpr int kMemberFixedSize = 14;  // attributes .. size
inline constexpr int kMaxHeaderLength = 255;
inline constexpr int kMaxNameLength = kMaxHeaderLength - kMemberFixedSize;  // 241
// The low half of the check value for a member of size 0 with no data.
inline constexpr uint16_t kChecksumKey = 0xA55A;

struct MemberHeader {
  uint16_t attributes = 0;  // DOS attribute word
  uint16_t date = 0;        // DOS date word
  uint16_t time = 0;        // DOS time word
  uint32_t check = 0;
  uint32_t size = 0;
  uint8_t name_length = 0;
  char name[kMaxNameLength + 1] = {};  // as stored, CP437, NUL-terminated
};

// Decodes the first `length` bytes of a header image; fields that a short
// header lacks read as zero.
MemberHeader parse_member_header(const uint8_t* bytes, int length);

// Names that are never written anywhere: beginning with "\" or "/", holding
// a ":", or having a ".." component ("\" and "/" both separate components).
// Other dots stay: "A..B" and "..." are ordinary names.
bool is_refused_name(const char* name);
// Names of a folder, never of a file: empty or "." (the destination itself),
// or ending in a separator or a "." component ("A\", "A\."). No output file
// can be opened there, so the extraction ends at such a member; the archive
// tool says so.
bool names_a_folder(const char* name);

// Running XOR-16 of one member's data, fed in pieces of any size.
struct MemberChecksum {
  uint16_t odd_byte_pending = 0;  // 1: the last byte went to a low half
  uint16_t xor_word = 0;
};

void checksum_reset(MemberChecksum& checksum);
void checksum_add(MemberChecksum& checksum, const uint8_t* bytes, uint32_t n);
// X ^ 0xA55A: the high half of the check value.
uint16_t checksum_value(const MemberChecksum& checksum);

// The check value of `length` bytes whose checksum_value is `value`.
constexpr uint32_t member_check(uint32_t length, uint16_t value) {
  return length + (static_cast<uint32_t>(value) << 16);
}

// The verdict on a finished member: its length and check value agree with
// the header.
bool member_verified(const MemberHeader& header, uint32_t length, uint16_t value);

// Progress in percent, 0..100, while data_left of size bytes are still to
// come (size > data_left >= 1): 100 - floor(data_left * 100 / size).
unsigned progress_percent(uint32_t data_left, uint32_t size);

// What happens to the members. Calls come in stream order: open_member,
// then for a written member any number of member_data, with member_progress
// after each piece that leaves data to come, then finish_member.
class MemberHandler {
 public:
  // The member's header is complete. `refused` tells that its name is one
  // that is never written (is_refused_name). Returns true when its data is
  // to go to member_data, false when the member is skipped.
  virtual bool open_member(const MemberHeader& header, bool refused) = 0;
  // A piece of a written member's data, valid only during the call.
  virtual void member_data(const uint8_t* bytes, uint32_t n) = 0;
  // After a piece (possibly empty) that leaves data to come.
  virtual void member_progress(const MemberHeader& header, bool written, unsigned percent) = 0;
  // The member's last byte has arrived; `value` is checksum_value over all
  // of its data (skipped members are folded in too).
  virtual void finish_member(const MemberHeader& header, bool written, uint16_t value) = 0;

 protected:
  ~MemberHandler() = default;
};

// The consumer of the decoded stream. One per run; carries a cut header or
// a member's remaining data from one chunk to the next.
struct MemberSink final : ChunkConsumer {
  explicit MemberSink(MemberHandler& member_handler) : handler(member_handler) {}

  void consume_chunk(const uint8_t* bytes, uint16_t count) override;

  // True inside a header or inside a member's data: the stream must not
  // end here.
  bool member_incomplete() const { return header_missing > 0 || data_left > 0; }
  // Header bytes the next chunk must bring before the member opens; 0
  // unless a header is cut.
  uint16_t header_bytes_missing() const { return header_missing; }
  // Data bytes of the current member still to come; 0 between members.
  uint32_t data_bytes_left() const { return data_left; }
  // The current member's name (while its header is cut, the part that has
  // arrived; after the member, the last member's name).
  const char* current_name() const { return header.name; }

  MemberHandler& handler;
  uint8_t header_length = 0;
  uint8_t header_bytes[kMaxHeaderLength] = {};  // cleared before each header
  uint16_t header_missing = 0;                  // header bytes still expected; 0: no header cut
  uint32_t data_left = 0;                       // 0: the next stream byte is a header_length
  bool writing = false;                         // false while the member is skipped
  // False where the handler has no use for the XOR-16 value, which is then
  // meaningless: the digest check ahead, whose thread sets the pace.
  bool checksums = true;
  MemberChecksum checksum;
  MemberHeader header;  // the current member

 private:
  void open_member();
  // Takes up to `rest` data bytes; returns how many it took.
  uint32_t data_step(const uint8_t* bytes, uint32_t rest);
};

}  // namespace kx7
