/*
 * Lays out the archive header and the member records as little-endian bytes at fixed offsets, and
 * looks for a header in memory with the search used on files. For that search, an adapter presents
 * a string as a file that begins at a chosen offset. The size function has to agree with the
 * record layout, because totals are planned from it before a record is written.
 */
#include "writer/archive_format.h"

#include <algorithm>
#include <cstring>

#include "common/endian.h"
#include "container/config_header.h"
#include "container/member_stream.h"

namespace kx7 {
namespace {

// Bytes that stand at file offset `first_offset`, read as the header search
// reads a file; it never asks for an offset before its start.
struct BytesAt {
  const std::string& bytes;
  uint64_t first_offset;
};

// With first_offset 12,000, a read at 12,010 starts at index 10. Reads are cut short at the end of
// the bytes, and 0 means nothing is left.
int32_t read_bytes_at(void* context, uint64_t offset, uint8_t* buffer, uint32_t n) {
  const BytesAt& in = *static_cast<const BytesAt*>(context);
  const uint64_t from = offset - in.first_offset;
  if (from >= in.bytes.size()) return 0;
  const size_t count = std::min<uint64_t>(n, in.bytes.size() - from);
  std::memcpy(buffer, in.bytes.data() + from, count);
  return static_cast<int32_t>(count);
}

}  // namespace

std::string make_config_header(const HeaderFields& fields) {
  // What archives carry in the bytes the extractor does not read.
  constexpr uint8_t kUnreadFirst[] = {0x00, 0xEF, 0x36, 0x00, 0x00};
  // The unread bytes must fill the gap up to the next field exactly; a change of either offset
  // stops the build.
  static_assert(kOffsetUnreadFirst + sizeof kUnreadFirst == kOffsetLastVolume);
  uint8_t h[kConfigHeaderSize] = {};
  std::memcpy(h + kOffsetMagic, kConfigMagic, sizeof kConfigMagic);  // with its NUL
  std::memcpy(h + kOffsetUnreadFirst, kUnreadFirst, sizeof kUnreadFirst);
  store_le16(h + kOffsetLastVolume, static_cast<uint16_t>(fields.last_volume));
  store_le32(h + kOffsetFileCount, fields.file_count);
  store_le16(h + kOffsetTagA, kTagA);
  store_le16(h + kOffsetTagB, kTagB);
  store_le16(h + kOffsetRunSeastart, fields.run_seastart ? 1 : 0);
  store_le16(h + kOffsetBannerLength, fields.banner_length);
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

int64_t find_valid_header(const std::string& bytes, uint64_t first_offset) {
  BytesAt in{bytes, first_offset};
  const HeaderReader reader = {read_bytes_at, &in};
  // Starting no lower than first_offset keeps the subtraction in read_bytes_at() from wrapping.
  const uint64_t start = std::max<uint64_t>(first_offset, kHeaderSearchStart);
  ConfigHeader header;
  uint32_t data_offset = 0;
  if (search_config_header(reader, start, header, data_offset) != HeaderSearch::found) return -1;
  // The search reports where the data begins, just behind the header: 12,037 gives 12,000.
  return data_offset - kConfigHeaderSize;
}

std::string member_record_header(const MemberEntry& member, uint32_t check) {
  // The length byte, then the header's fixed fields.
  uint8_t h[1 + kMemberFixedSize] = {};
  // Counts the fixed fields and the name but not itself. The sum must stay within 255, since the
  // cast keeps only the low eight bits.
  h[0] = static_cast<uint8_t>(kMemberFixedSize + member.name.size());
  uint8_t* fields = h + 1;
  store_le16(fields + kMemberAttributesAt, member.attributes);
  store_le16(fields + kMemberDateAt, member.date);
  store_le16(fields + kMemberTimeAt, member.time);
  store_le32(fields + kMemberCheckAt, check);
  store_le32(fields + kMemberSizeAt, static_cast<uint32_t>(member.size));
  return std::string(reinterpret_cast<const char*>(h), sizeof h) + member.name;
}

// The leading 1 is the length byte. A 5-byte name with 100 bytes of data takes 106 bytes plus the
// fixed fields.
uint64_t member_record_size(const MemberEntry& member) {
  return 1 + kMemberFixedSize + member.name.size() + member.size;
}

}  // namespace kx7
