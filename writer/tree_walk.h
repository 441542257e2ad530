// The tree walk: files and folders on the host become the archive's members,
// each with its CP437 name, size, attributes and DOS date and time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writer/archive_format.h"

namespace kx7 {

// DOS date and time words (local time, or UTC with `utc`), clamped to
// 1980-01-01 .. 2107-12-31.
struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
};
DosDateTime dos_date_time(int64_t unix_seconds, bool utc = false);

// How modification times become stored times. Local time is what the
// extractor's host is assumed to share; UTC gives the same bytes whatever
// the zone of the machine that packs.
struct TimeRule {
  bool utc = false;
  bool clamp = false;  // times later than `newest` are stored as `newest`
  int64_t newest = 0;  // seconds since 1970 UTC
};

using WarningSink = std::function<void(const std::string&)>;

// Whether to leave an entry out of the archive, with everything below it:
// the host path, the stored name (CP437, "\\" between folders) and what
// lstat says of it. The filter reports its reasons itself.
using LeaveOut = std::function<bool(const std::string& host_path, const std::string& name,
                                    const struct stat& st)>;

struct CollectOptions {
  bool follow_links = false;
  // For an archive with an extension record: links are stored as links,
  // and a name without a CP437 form gets a stand-in ("_" for each
  // character that has none, made unique) beside its UTF-8 form.
  bool extended = false;
  LeaveOut leave_out = nullptr;  // none: every entry is taken
  TimeRule times = {};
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
