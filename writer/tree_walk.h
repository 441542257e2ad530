// The tree walk: files and folders on the host become the archive's members,
// each with its CP437 name, size, attributes and DOS date and time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writer/archive_format.h"

namespace kx7 {

// DOS date and time words (local time), clamped to 1980-01-01 .. 2107-12-31.
struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
};
DosDateTime dos_date_time(int64_t unix_seconds);

using WarningSink = std::function<void(const std::string&)>;

struct CollectOptions {
  bool follow_links = false;
};

// Walks the given paths (files or directories) in sorted byte order of
// names. Each path's members are named relative to the path's parent
// ("dir" gives "dir\\..."); a path ending in "." or ".." or the root is
// named relative to itself. Skipped entries (links without follow_links,
// special files, empty directories) are reported through `warn`. Throws
// ArchiveError for refused input; checks the 4 GiB and output limits.
std::vector<MemberEntry> collect_members(const std::vector<std::string>& paths,
                                         const CollectOptions& options, const WarningSink& warn);

}  // namespace kx7
