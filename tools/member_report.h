// The members of an archive as list and test report them: a handler that
// lets only the selected members through to another, and one that keeps
// what is known of each member for the JSON documents.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "container/member_stream.h"
#include "tools/archive_record.h"
#include "tools/name_patterns.h"

namespace kx7 {

// Whether `selection` takes the member: by its stored name as a host path,
// or by the UTF-8 name that the record's `entry` (if any) gives it.
bool selects_member(MemberSelection& selection, const MemberHeader& header,
                    const RecordEntry* entry);

// The record's entry of the member at `index` in stream order, if any.
const RecordEntry* record_entry(const ArchiveRecord* record, uint32_t index);

// Passes the members that `selection` selects to `inner`; the others are
// decoded and checked by nobody.
class SelectedMembers final : public MemberHandler {
 public:
  SelectedMembers(MemberHandler& inner, MemberSelection& selection,
                  const ArchiveRecord* record = nullptr)
      : inner_(inner), selection_(selection), record_(record) {}

  bool open_member(const MemberHeader& header, bool refused) override;
  void member_data(const uint8_t* bytes, uint32_t n) override;
  void member_progress(const MemberHeader& header, bool written, unsigned percent) override;
  void finish_member(const MemberHeader& header, bool written, uint16_t value) override;

 private:
  MemberHandler& inner_;
  MemberSelection& selection_;
  const ArchiveRecord* record_;
  uint32_t next_index_ = 0;
  bool selected_ = false;
};

// What extracting does with a member.
enum class Extraction {
  written,  // the file is made
  skipped,  // its name is never written (absolute, ":" or "..")
  stops,    // it names a folder: the extraction ends there
};

struct MemberReport {
  uint32_t index = 0;  // in stream order, counting every member
  std::string name;    // host-style (name_patterns.h)
  MemberHeader header;
  bool sound = false;  // length and check value agree
  Extraction extraction = Extraction::written;
};

// Keeps a report of every member that `selection` selects (every member
// without one); `progress` is called as the stream goes by (the progress
// bar).
class MemberReports final : public MemberHandler {
 public:
  MemberReports(void (*progress)(void*), void* context, MemberSelection* selection = nullptr,
                const ArchiveRecord* record = nullptr)
      : selection_(selection), record_(record), progress_(progress), context_(context) {}

  bool open_member(const MemberHeader& header, bool refused) override;
  void member_data(const uint8_t*, uint32_t) override {}
  void member_progress(const MemberHeader&, bool, unsigned) override { progress_(context_); }
  void finish_member(const MemberHeader& header, bool written, uint16_t value) override;

  // Each selected member as it is finished; without it they are kept for
  // members().
  std::function<void(const MemberReport&)> on_member;
  const std::vector<MemberReport>& members() const { return members_; }

 private:
  MemberSelection* selection_;
  const ArchiveRecord* record_;
  void (*progress_)(void*);
  void* context_;
  bool refused_ = false;
  bool selected_ = false;
  uint32_t next_index_ = 0;
  std::vector<MemberReport> members_;
};

}  // namespace kx7
