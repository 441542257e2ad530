// What kx7 extract adds to the extractor's own flow: "-C DIR" for
// --target, member patterns behind the destination, and a progress line
// where the extractor shows none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/member_files.h"
#include "tools/archive_record.h"
#include "tools/name_patterns.h"
#include "tools/terminal.h"

namespace kx7 {

struct ExtractArguments {
  std::vector<std::string> passed;    // the extractor's arguments, ARCHIVE first
  std::vector<std::string> patterns;  // members to extract; none: all
  bool quiet = false;                 // --quiet is among them
  bool never_asks = false;            // -o, --yes or --never: no overwrite question
};

// "-C DIR" becomes "--target DIR". The first operand is the DESTINATION
// (unless --target or -C names it); operands behind it are PATTERNs, and
// with them --no-run is added. The extractor's switches ("-o", "/o", "?")
// and "--" options pass as given.
ExtractArguments split_extract_arguments(const std::vector<std::string>& args);

// The members the patterns choose, and a line of files done on standard
// error while nothing else is shown on the terminal: the extractor's lines
// go elsewhere (standard output is not a terminal) or are off (--quiet)
// and no question can come.
class ExtractChoice final : public MemberChoice {
 public:
  // `record`: the archive's extension record, whose UTF-8 names patterns
  // also match.
  ExtractChoice(MemberSelection& selection, uint64_t file_count, const ExtractArguments& arguments,
                const ArchiveRecord* record = nullptr);

  bool chosen(const MemberHeader& header) override;
  void member_done(const MemberHeader& header) override;
  void finish() { bar_.finish(); }

 private:
  MemberSelection& selection_;
  const ArchiveRecord* record_;
  uint32_t next_index_ = 0;
  ProgressBar bar_;
  uint64_t total_;
  uint64_t done_ = 0;
};

}  // namespace kx7
