// An archive's extension record as the tool reads it: the same footer,
// stored form and checks as the extractor's (container/record_loading.h),
// through the tool's own file reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "container/extension_record.h"
#include "tools/archive_reader.h"
#include "writer/record_writer.h"

namespace kx7 {

enum class RecordState : uint8_t { none, sound, damaged };

struct ArchiveRecord {
  RecordState state = RecordState::none;
  std::vector<RecordEntry> members;  // in stream order, texts copied out
  bool has_stream_digest = false;
  Digest stream_digest;
  // Every section, known or not, in order: its tag and size.
  std::vector<std::pair<uint16_t, uint32_t>> sections;
  uint32_t stored_size = 0;  // the stored record with its footer
};

// Throws ToolError (2) only when the archive cannot be read.
ArchiveRecord read_archive_record(const ArchiveSummary& archive);

// Lower-case hex of a digest.
std::string digest_hex(const Digest& digest);

}  // namespace kx7
