/*
 * Two seek-and-read steps lead backwards: the footer yields the stored length, and that length
 * yields the record's start. The stored bytes are then unstuffed, parsed and compared with the
 * header.
 */
#include "container/record_loading.h"

#include "common/fatal.h"

namespace kx7 {

int64_t record_footer_offset(const ArchiveFile& archive) {
  // Widened first, so a data_offset below kConfigHeaderSize arrives as a negative number, not a
  // huge offset.
  return footer_offset_before(int64_t{archive.data_offset} - kConfigHeaderSize,
                              archive.header.banner_length);
}

RecordLoad load_extension_record(ArchiveFile& archive, LoadedRecord& loaded) {
  Platform& platform = *archive.platform;
  const int64_t footer_offset = record_footer_offset(archive);
  if (footer_offset < 0) return RecordLoad::none;
  const uint32_t footer_at = static_cast<uint32_t>(footer_offset);
  uint8_t footer[kRecordFooterSize];
  if (!platform.seek_to(archive.archive_handle, footer_at) ||
      read_or_fail(platform, archive.archive_handle, footer, kRecordFooterSize) !=
          kRecordFooterSize) {
    return RecordLoad::none;
  }
  uint32_t stored = 0;
  if (!parse_record_footer(footer, stored)) return RecordLoad::none;
  // The length comes from the file, so it is tested before being subtracted from footer_at and
  // used as an allocation size.
  if (!stored_record_fits(stored, footer_at)) return RecordLoad::damaged;
  loaded.record_offset = footer_at - stored;
  loaded.stored_length = stored;
  loaded.body = static_cast<uint8_t*>(checked_alloc(stored));
  if (!platform.seek_to(archive.archive_handle, loaded.record_offset) ||
      read_or_fail(platform, archive.archive_handle, loaded.body, stored) != stored) {
    return RecordLoad::damaged;
  }
  // Unstuffing works in place; parsing must use the returned size, not `stored`.
  const int64_t size = unstuff_record(loaded.body, stored);
  if (size < 0 ||
      !parse_extension_record(loaded.body, static_cast<uint32_t>(size), loaded.record)) {
    return RecordLoad::damaged;
  }
  if (!member_count_matches(loaded.record, archive.header.file_count)) return RecordLoad::damaged;
  return RecordLoad::loaded;
}

}  // namespace kx7
