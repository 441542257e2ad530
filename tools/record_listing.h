// kx7 list and kx7 test over an archive with an extension record: each
// member's line ends with its mode (when the attributes do not imply it),
// a link's target, and its UTF-8 name where the stored one is a stand-in;
// each member's BLAKE2b is checked, and so is the compressed stream's.
// kx7 info shows the record's sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "container/member_listing.h"
#include "container/strong_checksum.h"
#include "tools/archive_record.h"

namespace kx7 {

// Sits in front of the listing (and whatever selects members for it) and
// counts every member of the stream, selected or not.
class RecordListing final : public MemberHandler {
 public:
  RecordListing(MemberHandler& inner, MemberListing& listing, const ArchiveRecord& record)
      : inner_(inner), listing_(listing), record_(record) {}

  bool open_member(const MemberHeader& header, bool refused) override;
  void member_data(const uint8_t* bytes, uint32_t n) override;
  void member_progress(const MemberHeader& header, bool written, unsigned percent) override;
  void finish_member(const MemberHeader& header, bool written, uint16_t value) override;

  // After the stream: every member the record names came. Throws
  // ToolError (13) otherwise.
  void finish(const std::string& archive_name) const;

 private:
  MemberHandler& inner_;
  MemberListing& listing_;
  const ArchiveRecord& record_;
  size_t index_ = 0;  // of the next member
  bool inner_wants_data_ = false;
  StrongChecksum sum_;
  std::string note_;
};

// The BLAKE2b of the compressed stream as the files hold it now; false
// when a volume file is missing.
bool stream_digest_of(const ArchiveSummary& archive, Digest& digest);

// Throws ToolError (13) when the record is damaged: before the stream.
void check_record(const ArchiveSummary& archive, const ArchiveRecord& record);
// The check of the record's stream digest against the files (missing
// volumes leave it unchecked). The digest is computed on a thread of its
// own from the start, beside the decoding, through handles of its own; it
// is checked after the members, so that a damaged member is named first.
class StreamDigestCheck {
 public:
  StreamDigestCheck(const ArchiveSummary& archive, const ArchiveRecord& record);
  StreamDigestCheck(const StreamDigestCheck&) = delete;
  StreamDigestCheck& operator=(const StreamDigestCheck&) = delete;
  // Throws ToolError (13) when the digest does not match.
  void check();

 private:
  const ArchiveSummary& archive_;
  const ArchiveRecord& record_;
  bool found_ = false;
  Digest digest_;
  std::jthread thread_;  // joined by check, or on the way out of a failure
};

// kx7 info's lines on the record; nothing for an archive without one.
std::string record_summary(const ArchiveRecord& record);

}  // namespace kx7
