/*
 * Serialises the extension record in two steps. build_record_body() lays down the preamble, the
 * writer's own sections, those of the extender and a closing digest; stored_record() then stuffs
 * that body and adds the footer. Sections share one framing, append_record_section(), which
 * chain_record_extenders() also uses to show the second extender the body as it will really be.
 * Numbers in the body are little-endian, while the length in the footer is hexadecimal text.
 */
#include "writer/record_writer.h"

#include "common/endian.h"
#include "writer/writer_text.h"

namespace kx7 {

RecordEntry record_entry_of(const RecordMember& member) {
  RecordEntry entry;
  entry.kind = member.kind;
  entry.mode = member.mode;
  entry.mtime = member.mtime;
  entry.digest = member.digest;
  // Copied by length, so the texts need no terminator and the entry does not depend on the parsed
  // buffer.
  entry.utf8_name.assign(member.name, member.name_length);
  entry.link_target.assign(member.target, member.target_length);
  return entry;
}
namespace {

void put_le16(std::string& out, uint16_t value) {
  uint8_t bytes[2];
  store_le16(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void put_le32(std::string& out, uint32_t value) {
  uint8_t bytes[4];
  store_le32(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void put_le64(std::string& out, uint64_t value) {
  uint8_t bytes[8];
  store_le64(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A 16-bit length, then the bytes without a terminator: "abc" becomes 03 00 61 62 63, and an empty
// text is just two zero bytes.
void put_text(std::string& out, const std::string& text) {
  if (text.size() > kMaxRecordText) {
    throw ArchiveError(quoted(text) + " is longer than " + std::to_string(kMaxRecordText) +
                       " bytes");
  }
  put_le16(out, static_cast<uint16_t>(text.size()));
  out += text;
}

// The count, then the entries back to back. An entry's size depends on its two texts, so a reader
// reaches the next one through their lengths; the field order here is part of the format.
std::string members_section(const std::vector<RecordEntry>& entries) {
  std::string out;
  put_le32(out, static_cast<uint32_t>(entries.size()));
  for (const RecordEntry& entry : entries) {
    out += static_cast<char>(entry.kind);
    put_le16(out, static_cast<uint16_t>(entry.mode & kRecordModeBits));
    // A time before 1970 keeps its two's complement form: -1 is stored as eight 0xFF bytes.
    put_le64(out, static_cast<uint64_t>(entry.mtime));
    out.append(reinterpret_cast<const char*>(entry.digest.bytes), kDigestSize);
    put_text(out, entry.utf8_name);
    put_text(out, entry.link_target);
  }
  return out;
}

}  // namespace

void append_record_section(std::string& body, uint16_t tag, const std::string& bytes) {
  // Checked before anything is appended, so a refused section leaves the body as it was. This
  // limits one section; stored_record() checks the whole.
  if (bytes.size() > kMaxStoredRecord) throw ArchiveError("the extension record is too large");
  put_le16(body, tag);
  put_le32(body, static_cast<uint32_t>(bytes.size()));
  body += bytes;
}

RecordExtender chain_record_extenders(RecordExtender first, RecordExtender second) {
  // With both empty the result is empty too, and build_record_body() then adds no sections.
  if (!first) return second;
  if (!second) return first;
  return [first = std::move(first), second = std::move(second)](const RecordContext& context) {
    std::vector<RecordSection> sections = first(context);
    // A copy, framed by the same function that build_record_body() uses later. If the two
    // differed, anything `second` computes over the body, such as a signature, would not match the
    // final bytes.
    std::string body = context.body_so_far;
    for (const RecordSection& section : sections) {
      append_record_section(body, section.tag, section.bytes);
    }
    for (RecordSection& section :
         second(RecordContext{context.stream_digest, body, context.front})) {
      sections.push_back(std::move(section));
    }
    return sections;
  };
}

std::string build_record_body(const std::vector<RecordEntry>& entries, const Digest& stream_digest,
                              const RecordExtender& extender, const RecordFront& front) {
  std::string body(kRecordMagic, kRecordMagicSize);
  put_le16(body, kRecordVersion);
  put_le16(body, 0);
  append_record_section(body, kTagMembers, members_section(entries));
  append_record_section(
      body, kTagStreamDigest,
      std::string(reinterpret_cast<const char*>(stream_digest.bytes), kDigestSize));
  if (extender) {
    for (const RecordSection& section : extender(RecordContext{stream_digest, body, front})) {
      append_record_section(body, section.tag, section.bytes);
    }
  }
  // Taken over the body before stuffing, the extender's sections included, so nothing may be added
  // to the body after it except the digest itself.
  const Digest digest = strong_digest(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  body.append(reinterpret_cast<const char*>(digest.bytes), kDigestSize);
  return body;
}

std::string stored_record(const std::string& body) {
  std::string stored;
  // Room for one stuffed byte in 64; this is only a hint, and the string grows if there are more.
  stored.reserve(body.size() + body.size() / 64 + kRecordFooterSize);
  for (char c : body) {
    stored += c;
    if (static_cast<uint8_t>(c) == kStuffedByte) stored += '\0';
  }
  if (stored.size() > kMaxStoredRecord) throw ArchiveError("the extension record is too large");
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The length after stuffing and without the footer: a 10-byte body with two stuffed bytes counts
  // as 12.
  const uint32_t length = static_cast<uint32_t>(stored.size());
  stored.append(kRecordFooterMagic, kRecordFooterMagicSize);
  // Eight digits, highest first: a length of 300 (0x12C) gives "0000012C".
  for (int shift = 28; shift >= 0; shift -= 4) stored += kHex[length >> shift & 0xF];
  return stored;
}

}  // namespace kx7
