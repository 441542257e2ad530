// The documents of list --json, test --json and info --json (their schema:
// tools/json-schema.json, described in tools/README.md).
#pragma once

#include <cstdint>
#include <functional>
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

// The listing document written as the stream goes (its memory does not
// grow with the members): the head at once, each member as it is
// finished, the totals and the verdict at the end.
class ListingWriter {
 public:
  using Put = std::function<void(const std::string& text)>;
  ListingWriter(const std::string& archive, const ArchiveRecord& record, Put put);

  void member(const MemberReport& member);
  // `error`: why the stream was not read to its end; empty when it was.
  void finish(uint64_t compressed_size, const std::string& error);
  // After finish: the ToolError (13) the document's verdict calls for, with
  // its message; `testing` also fails at a member that stops extraction.
  void check(bool testing) const;

 private:
  std::string archive_;
  const ArchiveRecord& record_;
  Put put_;
  uint64_t files_ = 0;
  uint64_t total_ = 0;
  uint64_t damaged_ = 0;
  uint64_t stops_ = 0;
  std::string error_;
};

// The whole document at once.
std::string listing_json(const ListingDocument& document);
std::string info_json(const ArchiveSummary& archive);

}  // namespace kx7
