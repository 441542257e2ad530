// The extension record's bytes: what the writer builds, the parser accepts,
// and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/endian.h"
#include "container/extension_record.h"
#include "writer/archive_format.h"
#include "writer/record_writer.h"

namespace kx7 {
namespace {

// Three entries that differ where it matters: the first keeps an empty name, which the record
// parser accepts although valid_record_name refuses it; the second has a UTF-8 name and a time
// before 1970; the third is a link whose target holds the header text, so that the round trip has
// a K to stuff. DamageIsRefused counts its byte offsets from the first entry.
std::vector<RecordEntry> sample_entries() {
  std::vector<RecordEntry> entries(3);
  entries[0].mode = 0755;
  entries[0].mtime = 1700000000;
  entries[0].digest = strong_digest(reinterpret_cast<const uint8_t*>("abc"), 3);
  entries[1].utf8_name = "d/\xE6\x97\xA5\xE6\x9C\xAC.txt";  // d/日本.txt
  entries[1].mtime = -5;
  entries[2].kind = MemberKind::link;
  entries[2].utf8_name = "d/l";
  entries[2].link_target = "../KX7SFX Header";
  return entries;
}

Digest stream_digest_of(const char* text) {
  return strong_digest(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// The stored record and footer back to a body, as a reader gets it.
std::string unstuffed(const std::string& stored) {
  // The footer sits at the very end and gives the length of the stuffed bytes in front of it, not
  // counting itself. The stored string must be at least kRecordFooterSize long, or the pointer
  // would start before it.
  uint32_t length = 0;
  EXPECT_TRUE(parse_record_footer(
      reinterpret_cast<const uint8_t*>(stored.data() + stored.size() - kRecordFooterSize), length));
  EXPECT_EQ(length, stored.size() - kRecordFooterSize);
  std::string bytes = stored.substr(0, length);
  // Unstuffing works in place and returns the shorter length, or a negative value on failure,
  // which becomes an empty string here.
  const int64_t n = unstuff_record(reinterpret_cast<uint8_t*>(bytes.data()), length);
  EXPECT_GE(n, 0);
  bytes.resize(static_cast<size_t>(n < 0 ? 0 : n));
  return bytes;
}

bool parses(const std::string& body, ExtensionRecord& record) {
  return parse_extension_record(reinterpret_cast<const uint8_t*>(body.data()),
                                static_cast<uint32_t>(body.size()), record);
}

// A body with its digest made anew after `edit` changed it.
std::string resealed(std::string body, size_t at, char byte) {
  // The changed byte must lie before the digest, since the last kDigestSize bytes are dropped and
  // computed again. With a digest that matches, a refusal has to come from the check on the
  // changed field.
  body[at] = byte;
  body.resize(body.size() - kDigestSize);
  const Digest digest = strong_digest(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  return body + std::string(reinterpret_cast<const char*>(digest.bytes), kDigestSize);
}

TEST(RecordFormat, EntriesRoundTripThroughTheStoredForm) {
  const std::vector<RecordEntry> entries = sample_entries();
  const std::string body = build_record_body(entries, stream_digest_of("stream"));
  const std::string back = unstuffed(stored_record(body));
  ASSERT_EQ(back, body);
  ExtensionRecord record;
  ASSERT_TRUE(parses(back, record));
  EXPECT_EQ(record.member_count, 3u);
  ASSERT_NE(record.stream_digest.bytes, nullptr);
  EXPECT_EQ(std::memcmp(record.stream_digest.bytes, stream_digest_of("stream").bytes, kDigestSize),
            0);
  RecordCursor cursor = record_members(record);
  // The cursor gives the members in the order they were written. Names and targets come as a
  // pointer and a length, so each string is built from both.
  for (const RecordEntry& entry : entries) {
    RecordMember member;
    ASSERT_TRUE(next_record_member(cursor, member));
    EXPECT_EQ(member.kind, entry.kind);
    EXPECT_EQ(member.mode, entry.mode);
    EXPECT_EQ(member.mtime, entry.mtime);
    EXPECT_TRUE(member.digest == entry.digest);
    EXPECT_EQ(std::string(member.name, member.name_length), entry.utf8_name);
    EXPECT_EQ(std::string(member.target, member.target_length), entry.link_target);
  }
  RecordMember past;
  // After the third entry the cursor must report the end rather than read on into what follows the
  // members.
  EXPECT_FALSE(next_record_member(cursor, past));
}

// Whatever the names hold, the stored record has no header in it: an
// extractor that knows nothing of it finds the one behind the banner.
TEST(RecordFormat, NoHeaderCanBeFoundInTheStoredRecord) {
  std::vector<RecordEntry> entries(1);
  // The name opens with the header's text, and the link target repeats it, so the unstuffed body
  // holds that text twice.
  entries[0].utf8_name = std::string("KX7SFX Header") + std::string(16, 'x') + "F7(\xAC" + "x";
  entries[0].kind = MemberKind::link;
  entries[0].link_target = entries[0].utf8_name;
  const std::string stored = stored_record(build_record_body(entries, stream_digest_of("")));
  // Stuffing puts a 0x00 behind the K, which breaks up the text wherever it stood.
  EXPECT_EQ(stored.find("KX7SFX"), std::string::npos);
  const std::string image = std::string(12000, 'i') + stored + make_config_header({});
  // The search must pass over the filler and the whole record and stop at the real header, whose
  // offset is the sum of the two sizes.
  EXPECT_EQ(find_valid_header(image), static_cast<int64_t>(12000 + stored.size()));
}

TEST(RecordFormat, ExtraSectionsAreKeptAndFoundByTag) {
  // The extender runs while the body is being built: it sees the stream digest and the bytes so
  // far, which already begin with the magic. If it were not called, its own checks would not run,
  // but the signature lookup below would fail.
  const RecordExtender extender = [](const RecordContext& context) {
    EXPECT_TRUE(context.stream_digest == stream_digest_of("s"));
    EXPECT_EQ(context.body_so_far.substr(0, kRecordMagicSize), "kx7e");
    return std::vector<RecordSection>{{kTagSignature, "sig"}, {0x7777, "unknown"}};
  };
  const std::string body = build_record_body(sample_entries(), stream_digest_of("s"), extender);
  ExtensionRecord record;
  // The body also carries a section tagged 0x7777, so this shows that an unknown tag does not make
  // the parser refuse a record.
  ASSERT_TRUE(parses(body, record));
  const RecordSpan signature = find_record_section(record, kTagSignature);
  ASSERT_NE(signature.bytes, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(signature.bytes), signature.size), "sig");
  // A section that is absent is told by a null pointer, not by a size of zero.
  EXPECT_EQ(find_record_section(record, kTagBlockIndex).bytes, nullptr);
}

TEST(RecordFormat, DamageIsRefused) {
  const std::string body = build_record_body(sample_entries(), stream_digest_of("x"));
  ExtensionRecord record;
  struct Case {
    const char* what;
    std::string body;
  };
  // The members section's first entry starts behind its head and count.
  const size_t entry = kRecordPreambleSize + kSectionHeadSize + 4;
  std::string flipped = body;
  flipped[body.size() / 2] ^= 0x01;
  // The first three cases keep the old digest bytes or lose some; the others are resealed, so the
  // digest cannot be what refuses them. The offsets follow the layout: version at 4, flags at 6,
  // then the section head, the count and the first entry. In that entry the kind comes first and
  // entry + 2 is the mode's high byte, where 0x08 gives 04000. The count goes from 3 to 9 while
  // the entries stay three.
  const std::vector<Case> cases = {
      {"a flipped byte", flipped},
      {"too short", body.substr(0, kMinRecordBody - 1)},
      {"cut", body.substr(0, body.size() - 1)},
      {"another version", resealed(body, 4, 2)},
      {"flags", resealed(body, 6, 1)},
      {"an unknown kind", resealed(body, entry, 7)},
      {"a set-uid bit", resealed(body, entry + 2, 0x08)},
      {"a count beyond the entries", resealed(body, kRecordPreambleSize + kSectionHeadSize, 9)},
      {"a section running past the digest", resealed(body, kRecordPreambleSize + 5, 0x70)},
  };
  for (const Case& c : cases) EXPECT_FALSE(parses(c.body, record)) << c.what;
  // A stuffed byte without its 0x00.
  std::string stored = "aK";
  EXPECT_LT(unstuff_record(reinterpret_cast<uint8_t*>(stored.data()), 2), 0);
  uint8_t not_a_footer[kRecordFooterSize];
  // The last character, G, is no digit even in hexadecimal, so the length cannot be read although
  // the prefix is right.
  std::memcpy(not_a_footer, "kx7-ext:0000001G", kRecordFooterSize);
  uint32_t length = 0;
  EXPECT_FALSE(parse_record_footer(not_a_footer, length));
}

TEST(RecordFormat, NamesAreRelativeUtf8Paths) {
  struct Case {
    const char* name;
    bool valid;
  };
  // Empty parts, "." and ".." parts, backslashes and colons are refused, and so is a UTF-8
  // sequence cut short: E6 97 lacks its third byte.
  const Case cases[] = {
      {"a", true},     {"a/b.txt", true}, {"\xE6\x97\xA5", true}, {"", false},       {"/a", false},
      {"a/", false},   {"a//b", false},   {"./a", false},         {"a/../b", false}, {"..", false},
      {"a\\b", false}, {"c:x", false},    {"\xE6\x97", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_record_name(c.name, std::strlen(c.name)), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace kx7
