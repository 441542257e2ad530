/*
 * Provides two handlers for the member stream, one that filters for another handler and one that
 * builds reports. Both settle the selection in open_member and rely on it until finish_member, so
 * a member's calls must come in that order. Each counts members itself to find the record's entry
 * by position.
 */
#include "tools/member_report.h"

#include "tools/terminal.h"

namespace kx7 {

bool selects_member(MemberSelection& selection, const MemberHeader& header,
                    const RecordEntry* entry) {
  if (selection.all()) return true;
  // Both names are tried before the "or": selects also marks patterns as used, and stopping at the
  // first hit could leave a pattern that matches only the other name reported as unused.
  const bool by_stored = selection.selects(host_style_name(header.name));
  const bool by_record =
      entry != nullptr && !entry->utf8_name.empty() && selection.selects(entry->utf8_name);
  return by_stored || by_record;
}

const RecordEntry* record_entry(const ArchiveRecord* record, uint32_t index) {
  if (record == nullptr || index >= record->members.size()) return nullptr;
  return &record->members[index];
}

bool SelectedMembers::open_member(const MemberHeader& header, bool refused) {
  // The index moves on for unselected members too, or later ones would be paired with the wrong
  // entry.
  selected_ = selects_member(selection_, header, record_entry(record_, next_index_++));
  return selected_ && inner_.open_member(header, refused);
}

void SelectedMembers::member_data(const uint8_t* bytes, uint32_t n) {
  if (selected_) inner_.member_data(bytes, n);
}

void SelectedMembers::member_progress(const MemberHeader& header, bool written, unsigned percent) {
  inner_.member_progress(header, written, percent);  // the stream moves on either way
}

void SelectedMembers::finish_member(const MemberHeader& header, bool written, uint16_t value) {
  if (selected_) inner_.finish_member(header, written, value);
}

bool MemberReports::open_member(const MemberHeader& header, bool refused) {
  refused_ = refused;
  selected_ = selection_ == nullptr ||
              selects_member(*selection_, header, record_entry(record_, next_index_));
  return false;  // the data is not needed: the sink folds it into the checksum
}

void MemberReports::finish_member(const MemberHeader& header, bool, uint16_t value) {
  const uint32_t index = next_index_++;
  if (!selected_) {
    progress_(context_);
    return;
  }
  MemberReport report;
  report.index = index;
  report.name = host_style_name(header.name);
  report.header = header;
  report.sound = member_verified(header, header.size, value);
  // refused_ is tested first, so a refused name that also names a folder is skipped and does not
  // stop.
  report.extraction = refused_                      ? Extraction::skipped
                      : names_a_folder(header.name) ? Extraction::stops
                                                    : Extraction::written;
  // With a callback set, members() stays empty.
  if (on_member) {
    on_member(report);
  } else {
    members_.push_back(report);
  }
  progress_(context_);
}

}  // namespace kx7
