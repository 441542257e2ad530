// The documents of list --json, test --json and info --json (their schema:
// tools/json-schema.json, described in tools/README.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/archive_reader.h"
#include "tools/archive_record.h"
#include "tools/member_report.h"

namespace kx7 {

struct ListingDocument {
  std::string archive;  // as named by the user
  std::vector<MemberReport> members;
  uint64_t compressed_size = 0;
  std::string error;  // empty when the stream was read to its end
  ArchiveRecord record = {};
};

std::string listing_json(const ListingDocument& document);
std::string info_json(const ArchiveSummary& archive);

}  // namespace kx7
