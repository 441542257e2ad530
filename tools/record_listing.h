// kx7 list and kx7 test over an archive with an extension record: each
// member's line ends with its mode (when the attributes do not imply it),
// a link's target, and its UTF-8 name where the stored one is a stand-in;
// each member's BLAKE2b is checked, and so is the compressed stream's.
// kx7 info shows the record's sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "container/member_listing.h"
#include "container/strong_checksum.h"
#include "tools/archive_record.h"
#include "tools/member_digests.h"

namespace kx7 {

// Sits in front of the listing (and whatever selects members for it) and
// counts every member of the stream, selected or not.
//
// The members' digests are computed by MemberDigests, on threads of their
// own when `hashers` is not 0. A member's calls reach the listing in
// stream order once its verdict is known: open_member and member_progress
// as they come while every member before it has been handed on, else
// (with the last progress only) just before its finish_member. The inner
// handler takes no data: a member it opens late gets none.
class RecordListing final : public MemberHandler {
 public:
  RecordListing(MemberHandler& inner, MemberListing& listing, const ArchiveRecord& record,
                unsigned hashers = 0)
      : inner_(inner),
        listing_(listing),
        record_(record),
        pending_(hashers == 0 ? 1 : MemberDigests::kMembersInFlight),
        digests_(hashers) {}

  bool open_member(const MemberHeader& header, bool refused) override;
  void member_data(const uint8_t* bytes, uint32_t n) override;
  void member_progress(const MemberHeader& header, bool written, unsigned percent) override;
  void finish_member(const MemberHeader& header, bool written, uint16_t value) override;

  // Hands on every ended member, waiting for its verdict; then the member
  // the stream is inside of, if any, is opened. Before the listing's end,
  // also when the stream failed: an earlier member's verdict comes first.
  void flush();
  // Whether a member handed on ended the run (the listing failed there).
  bool failed() const { return failed_; }
  // After the stream: every member the record names came. Throws
  // ToolError (13) otherwise.
  void finish(const std::string& archive_name) const;

 private:
  struct Pending {
    MemberHeader header;
    bool refused = false;
    bool opened = false;  // open_member handed on
    bool wants_data = false;
    bool progressed = false;
    unsigned percent = 0;
    bool ended = false;
    uint16_t value = 0;
  };
  Pending& slot(uint64_t member) { return pending_[member % pending_.size()]; }
  // Hands on the members whose verdicts are in, in order; with `wait`, the
  // first one is waited for.
  void hand_on(bool wait);
  void open_late(Pending& member);
  void deliver(Pending& member, bool mismatch);

  MemberHandler& inner_;
  MemberListing& listing_;
  const ArchiveRecord& record_;
  uint64_t begun_ = 0;          // members opened by the stream
  uint64_t handed_ = 0;         // members handed on whole
  uint64_t current_bytes_ = 0;  // of the member the stream is in
  bool failed_ = false;
  // Members opened but not handed on; without hashers each is handed on
  // at its end.
  std::vector<Pending> pending_;
  MemberDigests digests_;
  std::string note_;
};

// How many threads hash members beside the decoding (RecordListing).
unsigned member_hashers();

// The BLAKE2b of the compressed stream as the files hold it now; false
// when a volume file is missing (or `stop` was asked for).
bool stream_digest_of(const ArchiveSummary& archive, Digest& digest,
                      const std::stop_token& stop = {});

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
