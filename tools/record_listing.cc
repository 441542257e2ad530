#include "tools/record_listing.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/cp437.h"
#include "platform/processors.h"
#include "tools/tool_error.h"
#include "writer/writer_text.h"

namespace kx7 {
namespace {

// The stream's CP437 name as the record would write it.
std::string as_record_name(const MemberHeader& header) {
  std::string out;
  for (uint8_t i = 0; i < header.name_length; ++i) {
    const uint8_t c = static_cast<uint8_t>(header.name[i]);
    char utf8[4];
    if (c == '\\') {
      out += '/';
    } else {
      out.append(utf8, cp437_to_utf8(c, utf8));
    }
  }
  return out;
}

std::string mode_text(uint16_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

const char* tag_name(uint16_t tag) {
  switch (tag) {
    case kTagMembers:
      return "members";
    case kTagStreamDigest:
      return "stream digest";
    case kTagBlockIndex:
      return "block index";
    case kTagSignature:
      return "signature";
    default:
      return "unknown";
  }
}

// False when the file cannot be read whole, or `stop` was asked for.
bool hash_file(const std::string& path, uint64_t from, StrongChecksum& sum,
               const std::stop_token& stop) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool ok = std::fseek(file, static_cast<long>(from), SEEK_SET) == 0;
  std::vector<uint8_t> buffer(1 << 16);
  while (ok && !stop.stop_requested()) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    strong_add(sum, buffer.data(), got);
    if (got < buffer.size()) ok = std::ferror(file) == 0;
    if (got < buffer.size()) break;
  }
  std::fclose(file);
  return ok && !stop.stop_requested();
}

}  // namespace

// Past this much of a member, the verdicts before it are looked for as
// its data comes; short members leave them to their ends.
constexpr uint64_t kLongMemberBytes = 1u << 20;

bool RecordListing::open_member(const MemberHeader& header, bool refused) {
  if (begun_ - handed_ == pending_.size()) hand_on(true);
  const uint64_t number = begun_++;
  current_bytes_ = 0;
  Pending& member = slot(number);
  member = Pending{};
  member.header = header;
  member.refused = refused;
  // A member beyond the record is refused at its end.
  digests_.begin(number,
                 number < record_.members.size() ? record_.members[number].digest : Digest{});
  if (number == handed_) open_late(member);
  return true;  // every member's data goes through its checksum
}

void RecordListing::member_data(const uint8_t* bytes, uint32_t n) {
  // Inside a long member, those that ended before it are handed on as
  // their verdicts come, not only at its end: a damaged member then ends
  // the run without the long one behind it being decoded first.
  current_bytes_ += n;
  if (current_bytes_ > kLongMemberBytes && handed_ + 1 < begun_) {
    digests_.pass_on_ended();
    hand_on(false);
  }
  digests_.add(bytes, n);
  Pending& member = slot(begun_ - 1);
  if (member.wants_data) inner_.member_data(bytes, n);
}

void RecordListing::member_progress(const MemberHeader& header, bool, unsigned percent) {
  Pending& member = slot(begun_ - 1);
  if (member.opened) {
    inner_.member_progress(header, member.wants_data, percent);
  } else {
    member.progressed = true;
    member.percent = percent;
  }
}

void RecordListing::finish_member(const MemberHeader&, bool, uint16_t value) {
  digests_.end();
  Pending& member = slot(begun_ - 1);
  member.ended = true;
  member.value = value;
  if (begun_ > record_.members.size()) {
    flush();
    throw ToolError(kToolDamaged, "the stream holds more members than the extension record");
  }
  hand_on(false);
}

void RecordListing::flush() { hand_on(true); }

void RecordListing::hand_on(bool wait) {
  while (!failed_ && handed_ < begun_) {
    Pending& member = slot(handed_);
    if (!member.ended) {
      // The stream is inside this member: it goes on as it comes.
      open_late(member);
      return;
    }
    if (handed_ >= record_.members.size()) return;  // finish_member refuses it
    const DigestVerdict verdict = digests_.verdict(handed_, wait);
    if (verdict == DigestVerdict::pending) return;
    ++handed_;
    deliver(member, verdict == DigestVerdict::differs);
  }
}

void RecordListing::open_late(Pending& member) {
  if (member.opened) return;
  member.opened = true;
  member.wants_data = inner_.open_member(member.header, member.refused);
  if (member.progressed) inner_.member_progress(member.header, member.wants_data, member.percent);
}

void RecordListing::deliver(Pending& member, bool mismatch) {
  open_late(member);
  const MemberHeader& header = member.header;
  const RecordEntry& entry = record_.members[handed_ - 1];
  // The mode when it says more than the attributes do (0444 read-only,
  // else 0644); a link's target always.
  const uint16_t implied = (header.attributes & kAttrReadOnly) != 0 ? 0444 : 0644;
  note_.clear();
  if (entry.kind == MemberKind::link) {
    note_ = "  " + mode_text(entry.mode) + " -> " + printable(entry.link_target);
  } else if (entry.mode != implied) {
    note_ = "  " + mode_text(entry.mode);
  }
  if (!entry.utf8_name.empty() && entry.utf8_name != as_record_name(header)) {
    note_ += "  (stand-in for " + printable(entry.utf8_name) + ")";
  }
  listing_.note = note_.empty() ? nullptr : note_.data();
  listing_.note_length = note_.size();
  listing_.strong_mismatch = mismatch;
  try {
    inner_.finish_member(header, member.wants_data, member.value);
  } catch (...) {
    failed_ = true;  // the run ends with this member: no later one is handed on
    throw;
  }
  listing_.note = nullptr;
  listing_.note_length = 0;
  listing_.strong_mismatch = false;
}

void RecordListing::finish(const std::string& archive_name) const {
  if (handed_ != record_.members.size()) {
    throw ToolError(kToolDamaged, archive_name +
                                      ": the stream ends before the last member the "
                                      "extension record names");
  }
}

bool stream_digest_of(const ArchiveSummary& archive, Digest& digest, const std::stop_token& stop) {
  StrongChecksum sum;
  strong_reset(sum);
  if (!hash_file(archive.path, archive.data_offset, sum, stop)) return false;
  for (const ArchiveVolume& volume : archive.volumes) {
    if (!volume.present || !hash_file(volume.name, 0, sum, stop)) return false;
  }
  digest = strong_finish(sum);
  return true;
}

void check_record(const ArchiveSummary& archive, const ArchiveRecord& record) {
  if (record.state == RecordState::damaged) {
    throw ToolError(kToolDamaged, archive.path + ": the extension record is damaged");
  }
}

StreamDigestCheck::StreamDigestCheck(const ArchiveSummary& archive, const ArchiveRecord& record)
    : archive_(archive), record_(record) {
  if (record.state == RecordState::sound && record.has_stream_digest) {
    // A run that ends early stops the hashing: the thread's destructor asks
    // it to stop before joining.
    thread_ = std::jthread([this](const std::stop_token& stop) {
      found_ = stream_digest_of(archive_, digest_, stop);
    });
  }
}

void StreamDigestCheck::check() {
  if (!thread_.joinable()) return;
  thread_.join();
  if (found_ && !(digest_ == record_.stream_digest)) {
    throw ToolError(kToolDamaged, archive_.path +
                                      ": the compressed stream is damaged (its BLAKE2b checksum "
                                      "does not match)");
  }
}

unsigned member_hashers() {
  // One processor hashes as it decodes; two or three share the work with
  // one hasher, four or more (decoding in parts) with two.
  const unsigned processors = usable_processors();
  return processors < 2 ? 0 : processors < 4 ? 1 : 2;
}

std::string record_summary(const ArchiveRecord& record) {
  if (record.state == RecordState::none) return "extension record: none\n";
  if (record.state == RecordState::damaged) return "extension record: damaged\n";
  std::string text =
      "extension record: " + std::to_string(record.stored_size) + " bytes, sections:\n";
  for (const auto& [tag, size] : record.sections) {
    text +=
        "  " + std::to_string(tag) + " " + tag_name(tag) + ": " + std::to_string(size) + " bytes";
    if (tag == kTagMembers) text += ", " + std::to_string(record.members.size()) + " members";
    text += "\n";
  }
  if (record.has_stream_digest)
    text += "stream BLAKE2b:  " + digest_hex(record.stream_digest) + "\n";
  return text;
}

}  // namespace kx7
