#include "writer/archive_format.h"

#include <cstring>

#include "common/endian.h"
#include "container/config_header.h"
#include "container/member_stream.h"

namespace kx7 {

std::string make_config_header(const HeaderFields& fields) {
  uint8_t h[kConfigHeaderSize] = {};
  std::memcpy(h, kConfigMagic, sizeof kConfigMagic);  // 13 characters and the NUL
  static_assert(sizeof kConfigMagic == 14);
  h[15] = 0xEF;
  h[16] = 0x36;
  store_le16(h + 19, static_cast<uint16_t>(fields.last_volume));
  store_le32(h + 21, fields.file_count);
  store_le16(h + 29, kTagA);
  store_le16(h + 31, kTagB);
  store_le16(h + 33, fields.run_seastart ? 1 : 0);
  store_le16(h + 35, fields.banner_length);
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

int64_t find_valid_header(const std::string& bytes, uint64_t first_offset) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t end = bytes.size();
  size_t i = first_offset < kHeaderSearchStart ? kHeaderSearchStart - first_offset : 0;
  for (; i + kConfigHeaderSize <= end; ++i) {
    const void* hit = std::memchr(p + i, kConfigMagic[0], end - i);
    if (hit == nullptr) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
    if (i + kConfigHeaderSize > end) break;
    if (std::memcmp(p + i, kConfigMagic, sizeof kConfigMagic - 1) != 0) continue;
    const ConfigHeader header = parse_config_header(p + i);
    if (header.tag_a == kTagA && header.tag_b == kTagB && header_offset_usable(first_offset + i)) {
      return static_cast<int64_t>(first_offset + i);
    }
  }
  return -1;
}

std::string member_record_header(const MemberEntry& member, uint32_t check) {
  uint8_t h[1 + kMemberFixedSize] = {};
  h[0] = static_cast<uint8_t>(kMemberFixedSize + member.name.size());
  store_le16(h + 1, member.attributes);
  store_le16(h + 3, member.date);
  store_le16(h + 5, member.time);
  store_le32(h + 7, check);
  store_le32(h + 11, static_cast<uint32_t>(member.size));
  return std::string(reinterpret_cast<const char*>(h), sizeof h) + member.name;
}

uint64_t member_record_size(const MemberEntry& member) {
  return 1 + kMemberFixedSize + member.name.size() + member.size;
}

}  // namespace kx7
