/*
 * Cuts a byte stream, arriving in chunks that may end anywhere, into members: a length byte, a
 * header of that many bytes, then as much data as the header states. The position between chunks
 * is kept in header_missing and data_left, so chunks must come in stream order. Once a header is
 * complete, its name is judged and the handler decides whether it wants the data. Data then goes
 * piece by piece to the handler and the running checksum, and the last piece brings the handler
 * the check value. Declined data is still counted off.
 */
#include "container/member_stream.h"

#include <cstring>

#include "common/endian.h"

namespace kx7 {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// Also used on headers that are only partly there: fields beyond length read as zero from the
// cleared image, and the name ends at the first NUL or at length.
MemberHeader parse_member_header(const uint8_t* bytes, int length) {
  uint8_t image[kMaxHeaderLength] = {};
  if (length > kMaxHeaderLength) length = kMaxHeaderLength;
  if (length > 0) std::memcpy(image, bytes, static_cast<size_t>(length));
  MemberHeader header;
  header.attributes = load_le16(image + kMemberAttributesAt);
  header.date = load_le16(image + kMemberDateAt);
  header.time = load_le16(image + kMemberTimeAt);
  header.check = load_le32(image + kMemberCheckAt);
  header.size = load_le32(image + kMemberSizeAt);
  int n = 0;
  while (kMemberFixedSize + n < length && image[kMemberFixedSize + n] != 0) {
    header.name[n] = static_cast<char>(image[kMemberFixedSize + n]);
    ++n;
  }
  header.name[n] = '\0';
  header.name_length = static_cast<uint8_t>(n);
  return header;
}

// Only a whole ".." component counts: "a/../b" is refused, "a..b" is not. An empty name passes
// here; names_a_folder catches it.
bool is_refused_name(const char* name) {
  if (is_separator(name[0])) return true;
  if (std::strchr(name, ':') != nullptr) return true;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || is_separator(*p)) {
      if (p - component == 2 && component[0] == '.' && component[1] == '.') return true;
      if (*p == '\0') return false;
      component = p + 1;
    }
  }
}

bool names_a_folder(const char* name) {
  const char* last = name;  // the final component
  for (const char* p = name; *p != '\0'; ++p) {
    if (is_separator(*p)) last = p + 1;
  }
  return last[0] == '\0' || (last[0] == '.' && last[1] == '\0');
}

void checksum_reset(MemberChecksum& checksum) {
  checksum.odd_byte_pending = 0;
  checksum.xor_word = 0;
}

void checksum_add(MemberChecksum& checksum, const uint8_t* bytes, uint32_t n) {
  if (n == 0) return;
  uint16_t x = checksum.xor_word;
  // The previous piece ended on the low byte of a word, so this first byte is its high half. Bytes
  // 01 | 02 03 give 0x0001 ^ 0x0200 ^ 0x0003 = 0x0202, the same as unsplit.
  if (checksum.odd_byte_pending) {
    x ^= static_cast<uint16_t>(bytes[0] << 8);
    checksum.odd_byte_pending = 0;
    ++bytes;
    --n;
  }
  if (n & 1) {
    x ^= bytes[n - 1];
    checksum.odd_byte_pending = 1;
    --n;
  }
  // XOR is position-free within a word lane, so four 16-bit words fold at
  // once in a 64-bit word and the lanes merge at the end.
  uint64_t wide = 0;
  uint32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    wide ^= load_le64(bytes + i) ^ load_le64(bytes + i + 8) ^ load_le64(bytes + i + 16) ^
            load_le64(bytes + i + 24);
  }
  for (; i + 8 <= n; i += 8) wide ^= load_le64(bytes + i);
  for (; i < n; i += 2) x ^= load_le16(bytes + i);
  wide ^= wide >> 32;
  wide ^= wide >> 16;
  checksum.xor_word = static_cast<uint16_t>(x ^ static_cast<uint16_t>(wide));
}

uint16_t checksum_value(const MemberChecksum& checksum) {
  return static_cast<uint16_t>(checksum.xor_word ^ kChecksumKey);
}

bool member_verified(const MemberHeader& header, uint32_t length, uint16_t value) {
  return length == header.size && member_check(length, value) == header.check;
}

unsigned progress_percent(uint32_t data_left, uint32_t size) {
  if (size == 0) return 100;
  // The division rounds down, so the percentage rounds up: 2 of 3 bytes left gives 100 - 66 = 34.
  // The product needs 64 bits for large members.
  return 100 - static_cast<unsigned>(static_cast<uint64_t>(data_left) * 100 / size);
}

void MemberSink::open_member() {
  header = parse_member_header(header_bytes, header_length);
  bool refused = is_refused_name(header.name);
  writing = handler.open_member(header, refused);
  checksum_reset(checksum);
  data_left = header.size;
  header_missing = 0;
}

uint32_t MemberSink::data_step(const uint8_t* bytes, uint32_t rest) {
  // Strictly greater: a piece that exactly completes the data finishes the member now, so
  // data_left is 0 only when a length byte comes next.
  if (data_left > rest) {
    if (writing && rest != 0) handler.member_data(bytes, rest);
    if (checksums) checksum_add(checksum, bytes, rest);
    data_left -= rest;
    handler.member_progress(header, writing, progress_percent(data_left, header.size));
    return rest;
  }
  uint32_t n = data_left;
  if (writing && n != 0) handler.member_data(bytes, n);
  if (checksums) checksum_add(checksum, bytes, n);
  data_left = 0;
  handler.finish_member(header, writing, checksum_value(checksum));
  return n;
}

void MemberSink::consume_chunk(const uint8_t* bytes, uint16_t count) {
  uint32_t pos = 0;
  if (header_missing > 0) {
    uint32_t t = header_missing < count ? header_missing : count;
    std::memcpy(header_bytes + (header_length - header_missing), bytes, t);
    header_missing = static_cast<uint16_t>(header_missing - t);
    pos = t;
    if (header_missing > 0) {
      // Parsed early so that the header holds as much of the name as has arrived if the stream
      // ends here.
      header = parse_member_header(header_bytes, header_length - header_missing);
      return;
    }
    open_member();
    pos += data_step(bytes + pos, count - pos);
  }
  while (pos < count) {
    if (data_left == 0) {
      header_length = bytes[pos++];
      std::memset(header_bytes, 0, sizeof header_bytes);
      uint32_t rest = count - pos;
      if (header_length > rest) {
        std::memcpy(header_bytes, bytes + pos, rest);
        header_missing = static_cast<uint16_t>(header_length - rest);
        header = parse_member_header(header_bytes, static_cast<int>(rest));
        return;
      }
      std::memcpy(header_bytes, bytes + pos, header_length);
      pos += header_length;
      open_member();
    }
    // Runs even with no bytes left in the chunk, because an empty member must finish before
    // data_left == 0 is taken as the start of the next one.
    pos += data_step(bytes + pos, count - pos);
  }
}

}  // namespace kx7
