// An archive's extension record as the tool reads it: the same footer,
// stored form and checks as the extractor's (container/record_loading.h),
// through the tool's own file reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/extension_record.h"
#include "tools/archive_reader.h"

namespace kx7 {

enum class RecordState : uint8_t { none, sound, damaged };

// One member's entry, its texts copied out of the body.
struct RecordEntry {
  MemberKind kind = MemberKind::file;
  uint16_t mode = 0;
  int64_t mtime = 0;
  Digest digest;
  std::string name;    // UTF-8 with "/"; empty: the stream's name stands
  std::string target;  // a link's target; empty for a file
};

struct ArchiveRecord {
  RecordState state = RecordState::none;
  std::vector<RecordEntry> members;  // in stream order
  bool has_stream_digest = false;
  Digest stream_digest;
};

// Throws ToolError (2) only when the archive cannot be read.
ArchiveRecord read_archive_record(const ArchiveSummary& archive);

// Lower-case hex of a digest.
std::string digest_hex(const Digest& digest);

}  // namespace kx7
