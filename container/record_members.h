// The extractor's side of the extension record: each member's entry
// applied around MemberFiles (its name, mode, time and strong checksum),
// and the symbolic links made once every file is there.
//
// The frontend reaches the record only through this header and
// container/record_loading.h; an image built without the record leaves
// their sources out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/fatal.h"
#include "container/extension_record.h"
#include "container/member_files.h"
#include "container/strong_checksum.h"

namespace kx7 {

// A link's target, for a link named `name` (relative to the destination):
// true when it stays inside the destination: relative, its ".." only in
// front and no more of them than the link's folder has levels. `resolved`
// (kMaxRecordText * 2 + 2 bytes) then receives the path it names, relative
// to the destination, with "." components dropped.
inline constexpr size_t kResolvedCapacity = kMaxRecordText * 2 + 2;
bool link_stays_inside(const char* name, size_t name_length, const char* target,
                       size_t target_length, char* resolved);

// The strong check of every member's data made ahead of the file writing,
// on another thread: a sink of its own over the same decoded runs, each
// member's digest compared with its entry. The writer's side then only
// reads the verdict of a member whose runs have all passed here.
struct DigestCheck final : MemberHandler {
  explicit DigestCheck(const ExtensionRecord& extension_record);
  ~DigestCheck() { checked_free(mismatched); }

  bool open_member(const MemberHeader& header, bool refused) override;
  void member_data(const uint8_t* bytes, uint32_t n) override;
  void member_progress(const MemberHeader&, bool, unsigned) override {}
  void finish_member(const MemberHeader& header, bool written, uint16_t value) override;

  // Whether the member of this index (stream order) failed its check.
  bool failed(uint32_t index) const;
  // Whether this side checks the member of this index.
  bool takes(uint32_t index) const { return !halves || index % 2 == 0; }

  const ExtensionRecord& record;
  RecordCursor cursor;
  RecordMember entry;
  bool has_entry = false;
  StrongChecksum sum;
  uint8_t* mismatched = nullptr;  // a bit per member, set by this side only
  MemberSink sink{*this};
  // Set before the first run reaches the writer's side when the runs pass
  // through `sink` first; otherwise the writer's side checks as it writes.
  bool running = false;
  // Set before the runs flow where the check runs on the decoding thread
  // itself: it then takes the even members and the writer's side hashes
  // the odd ones as it writes, so that the two threads carry about as much.
  bool halves = false;
  bool taken = false;  // the current member is checked here
};

struct RecordMembers final : MemberHandler, MemberExtras {
  RecordMembers(MemberFiles& member_files, const ExtensionRecord& extension_record);

  bool open_member(const MemberHeader& header, bool refused) override;
  void member_data(const uint8_t* bytes, uint32_t n) override;
  void member_progress(const MemberHeader& header, bool written, unsigned percent) override;
  void finish_member(const MemberHeader& header, bool written, uint16_t value) override;

  void data(const uint8_t* bytes, uint32_t n) override;
  bool before_close(int handle) override;
  void after_close(const char* output_path) override;
  bool verified() override;

  // After the stream: every member the record names has come (otherwise
  // the archive is damaged), then the links, in stream order.
  void finish();
  ~RecordMembers() { checked_free(chosen_links); }

  bool destination_path(const char* relative, size_t n, char* path) const;
  bool target_is_safe(const char* resolved) const;
  void make_link(const RecordMember& link);
  void make_link_folders(char* path) const;
  void note_link_choice(const MemberHeader& header);
  bool link_chosen(uint32_t index) const;
  bool checked_by_ahead() const;

  MemberFiles& files;
  const ExtensionRecord& record;
  RecordCursor cursor;
  RecordMember current;  // the member being extracted
  StrongChecksum sum;
  const DigestCheck* checked_ahead = nullptr;  // when running, the verdicts
  char name[kMaxRecordText + 1] = {};          // its UTF-8 name, when it has one
  // With a member choice: a bit per member index, set for the links chosen
  // (made only at the end, when their stream members are long past).
  uint8_t* chosen_links = nullptr;
};

}  // namespace kx7
