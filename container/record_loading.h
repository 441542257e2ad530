// Finding and checking an archive's extension record before anything is
// written: from the header, the footer in front of the banner, then the
// stored record in front of the footer.
#pragma once

#include <cstdint>

#include "container/config_header.h"
#include "container/extension_record.h"

namespace kx7 {

enum class RecordLoad : uint8_t { none, loaded, damaged };

struct LoadedRecord {
  uint8_t* body = nullptr;  // checked_alloc'ed, kept for the run
  ExtensionRecord record;
  uint32_t record_offset = 0;  // of the stored record in the program file
  uint32_t stored_length = 0;
};

// The file offset of the footer, from the header's place and the banner's
// length; below 0 when no footer can stand there.
int64_t record_footer_offset(const ArchiveFile& archive);

// `none` for an archive without a footer; `damaged` for a record that
// cannot stand where its footer says, or fails its own check, or whose
// member count is not the header's file_count. Reads through the archive
// handle and leaves its position unspecified.
RecordLoad load_extension_record(ArchiveFile& archive, LoadedRecord& loaded);

}  // namespace kx7
