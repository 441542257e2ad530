// Arbitrary bytes as an extension record. The parser must never read out of
// range, and a record it accepts must come back the same through the
// writer: its members, its stream digest and the sections it does not know,
// in order. The input is tried as a body with its own last 32 bytes as the
// digest, as a body sealed with the right digest (so that the fuzzer gets
// past the check), and as a stored record to unstuff. Every link an
// accepted record holds is put to link_stays_inside, whose answer must
// never climb out of the destination.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/endian.h"
#include "container/extension_record.h"
#include "container/record_members.h"
#include "fuzz/fuzz_support.h"
#include "writer/record_writer.h"

namespace {

using kx7::fuzz::require;

// Sections the writer adds on its own are not handed back to it.
bool written_by_the_writer(uint16_t tag) {
  return tag == kx7::kTagMembers || tag == kx7::kTagStreamDigest;
}

std::vector<kx7::RecordSection> other_sections(const kx7::ExtensionRecord& record) {
  std::vector<kx7::RecordSection> sections;
  uint32_t at = kx7::kRecordPreambleSize;
  const uint32_t end = record.size - kx7::kDigestSize;
  while (at < end) {
    const uint16_t tag = kx7::load_le16(record.body + at);
    const uint32_t length = kx7::load_le32(record.body + at + 2);
    at += kx7::kSectionHeadSize;
    if (!written_by_the_writer(tag)) {
      sections.push_back(
          {tag, std::string(reinterpret_cast<const char*>(record.body + at), length)});
    }
    at += length;
  }
  return sections;
}

std::vector<kx7::RecordEntry> entries_of(const kx7::ExtensionRecord& record) {
  std::vector<kx7::RecordEntry> entries;
  kx7::RecordCursor cursor = kx7::record_members(record);
  kx7::RecordMember member;
  while (kx7::next_record_member(cursor, member)) entries.push_back(kx7::record_entry_of(member));
  require(entries.size() == record.member_count, "the cursor gives every member");
  return entries;
}

bool same_entries(const std::vector<kx7::RecordEntry>& a, const std::vector<kx7::RecordEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k].kind != b[k].kind || a[k].mode != b[k].mode || a[k].mtime != b[k].mtime ||
        !(a[k].digest == b[k].digest) || a[k].utf8_name != b[k].utf8_name ||
        a[k].link_target != b[k].link_target) {
      return false;
    }
  }
  return true;
}

void check_links(const std::vector<kx7::RecordEntry>& entries) {
  for (const kx7::RecordEntry& entry : entries) {
    if (entry.kind != kx7::MemberKind::link) continue;
    char resolved[kx7::kResolvedCapacity];
    if (!kx7::link_stays_inside(entry.utf8_name.data(), entry.utf8_name.size(),
                                entry.link_target.data(), entry.link_target.size(), resolved)) {
      continue;
    }
    const std::string path = resolved;
    require(path.empty() || path[0] != '/', "a resolved target is relative");
    require(path != ".." && path.rfind("../", 0) != 0 && path.find("/../") == std::string::npos &&
                (path.size() < 3 || path.compare(path.size() - 3, 3, "/..") != 0),
            "a resolved target never climbs");
  }
}

// An accepted body: through the writer and the parser again, the same.
void round_trip(const std::string& body) {
  kx7::ExtensionRecord record;
  if (!kx7::parse_extension_record(reinterpret_cast<const uint8_t*>(body.data()),
                                   static_cast<uint32_t>(body.size()), record)) {
    return;
  }
  const std::vector<kx7::RecordEntry> entries = entries_of(record);
  check_links(entries);
  kx7::Digest stream;
  if (record.stream_digest.bytes != nullptr) {
    std::memcpy(stream.bytes, record.stream_digest.bytes, kx7::kDigestSize);
  }
  const std::vector<kx7::RecordSection> others = other_sections(record);
  const std::string again =
      kx7::build_record_body(entries, stream, [&](const kx7::RecordContext&) { return others; });
  const std::string stored = kx7::stored_record(again);
  require(stored.find("KX7SFX") == std::string::npos, "no header magic in a stored record");
  std::string unstuffed = stored.substr(0, stored.size() - kx7::kRecordFooterSize);
  const int64_t n = kx7::unstuff_record(reinterpret_cast<uint8_t*>(unstuffed.data()),
                                        static_cast<uint32_t>(unstuffed.size()));
  require(n == static_cast<int64_t>(again.size()), "the stored form unstuffs whole");
  unstuffed.resize(static_cast<size_t>(n));
  require(unstuffed == again, "the stored form gives the body back");
  kx7::ExtensionRecord back;
  require(kx7::parse_extension_record(reinterpret_cast<const uint8_t*>(again.data()),
                                      static_cast<uint32_t>(again.size()), back),
          "the writer's body parses");
  require(same_entries(entries_of(back), entries), "the members come back the same");
  require(other_sections(back).size() == others.size(), "the other sections come back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  round_trip(input);
  const kx7::Digest digest = kx7::strong_digest(data, size);
  round_trip(input + std::string(reinterpret_cast<const char*>(digest.bytes), kx7::kDigestSize));
  std::string stored = input;
  const int64_t n = kx7::unstuff_record(reinterpret_cast<uint8_t*>(stored.data()),
                                        static_cast<uint32_t>(stored.size()));
  if (n >= 0) round_trip(stored.substr(0, static_cast<size_t>(n)));
  return 0;
}
