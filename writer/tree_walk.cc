#include "writer/tree_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

#include "container/member_stream.h"
#include "platform/dos_time.h"
#include "writer/writer_text.h"

namespace kx7 {
namespace {

DosDateTime stored_time(const TimeRule& rule, int64_t unix_seconds) {
  const bool later = rule.clamp && unix_seconds > rule.newest;
  return dos_date_time(later ? rule.newest : unix_seconds, rule.utc);
}

std::string join_name(const std::string& prefix, const std::string& name, char separator) {
  return prefix.empty() ? name : prefix + separator + name;
}

struct Walker {
  const CollectOptions& options;
  const WarningSink& warn;
  std::vector<MemberEntry> members;
  std::vector<std::pair<dev_t, ino_t>> open_directories;  // the current chain

  // Host UTF-8 component to CP437; refuses what the name cannot hold.
  std::string dos_component(const std::string& component, const std::string& host_path) {
    std::string cp437, bad;
    if (!utf8_to_cp437(component, cp437, &bad)) {
      throw ArchiveError("cannot store " + quoted(host_path) +
                         ": the name has no CP437 form (character " + printable(bad) + ")");
    }
    if (cp437.find('\\') != std::string::npos || cp437.find(':') != std::string::npos) {
      throw ArchiveError("cannot store " + quoted(host_path) +
                         ": a name holding \"\\\" or \":\" would not be extracted as named");
    }
    return cp437;
  }

  void add_file(const std::string& host_path, const std::string& name, const struct stat& st) {
    if (static_cast<uint64_t>(st.st_size) >= (uint64_t{1} << 32)) {
      throw ArchiveError("cannot store " + quoted(host_path) + ": it is " +
                         std::to_string(st.st_size) + " bytes; members must be smaller than 4 GiB");
    }
    if (name.size() > static_cast<size_t>(kMaxNameLength)) {
      throw ArchiveError("cannot store " + quoted(host_path) + ": its stored name is " +
                         std::to_string(name.size()) + " bytes, more than " +
                         std::to_string(static_cast<size_t>(kMaxNameLength)));
    }
    MemberEntry member;
    member.host_path = host_path;
    member.name = name;
    member.size = static_cast<uint64_t>(st.st_size);
    member.attributes = (st.st_mode & 0222) == 0 ? 0x01 : 0x20;
    const DosDateTime when = stored_time(options.times, st.st_mtim.tv_sec);
    member.date = when.date;
    member.time = when.time;
    members.push_back(std::move(member));
  }

  // One entry, `name` its stored name (CP437; empty for a top-level
  // directory stored relative to itself).
  void visit(const std::string& host_path, const std::string& name) {
    struct stat st;
    if (lstat(host_path.c_str(), &st) != 0)
      throw ArchiveError(system_error("cannot read", host_path));
    if (!name.empty() && options.leave_out && options.leave_out(host_path, name, st)) return;
    if (S_ISLNK(st.st_mode)) {
      if (!options.follow_links) {
        warn("skipping symbolic link " + quoted(host_path) +
             " (--follow-links stores what it points to)");
        return;
      }
      if (stat(host_path.c_str(), &st) != 0) {
        warn("skipping symbolic link " + quoted(host_path) + ": " + std::strerror(errno));
        return;
      }
    }
    if (S_ISREG(st.st_mode)) {
      add_file(host_path, name, st);
    } else if (S_ISDIR(st.st_mode)) {
      walk_directory(host_path, name, st);
    } else {
      warn("skipping special file " + quoted(host_path));
    }
  }

  void walk_directory(const std::string& host_path, const std::string& name,
                      const struct stat& st) {
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(open_directories.begin(), open_directories.end(), id) != open_directories.end()) {
      warn("skipping " + quoted(host_path) + ": a link back to a directory that holds it");
      return;
    }
    DIR* dir = opendir(host_path.c_str());
    if (dir == nullptr) throw ArchiveError(system_error("cannot read directory", host_path));
    std::vector<std::string> entries;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
      const std::string entry_name = entry->d_name;
      if (entry_name != "." && entry_name != "..") entries.push_back(entry_name);
    }
    const int read_error = errno;
    closedir(dir);
    if (read_error != 0) {
      errno = read_error;
      throw ArchiveError(system_error("cannot read directory", host_path));
    }
    // Byte order of names: the same tree always gives the same archive.
    std::sort(entries.begin(), entries.end());
    open_directories.push_back(id);
    const size_t before = members.size();
    for (const std::string& entry : entries) {
      const std::string entry_host = host_path == "/" ? "/" + entry : host_path + "/" + entry;
      visit(entry_host, join_name(name, dos_component(entry, entry_host), '\\'));
    }
    open_directories.pop_back();
    if (members.size() == before) {
      warn("directory " + quoted(host_path) +
           " holds no file to store: the archive holds files only, so it is not recreated");
    }
  }
};

std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

DosDateTime dos_date_time(int64_t unix_seconds, bool utc) {
  DosDateTime out;
  if (!utc) {
    unix_to_dos_time(unix_seconds, &out.date, &out.time);  // clamped at either end
    return out;
  }
  const std::time_t host = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  if (gmtime_r(&host, &parts) == nullptr) {  // beyond any year: the nearer end
    parts = {};
    parts.tm_year = unix_seconds < 0 ? 0 : 300;
    parts.tm_mday = 1;
  }
  dos_time_from_parts(parts, &out.date, &out.time);
  return out;
}

std::vector<MemberEntry> collect_members(const std::vector<std::string>& paths,
                                         const CollectOptions& options, const WarningSink& warn) {
  Walker walker{options, warn, {}, {}};
  for (const std::string& given : paths) {
    const std::string path = strip_trailing_slashes(given);
    if (path.empty()) throw ArchiveError("empty path given");
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // "dir" is stored as "dir\...", but "." or ".." or "/" name no folder
    // of their own: their contents are stored relative to them.
    const bool self_relative = base.empty() || base == "." || base == "..";
    walker.visit(path, self_relative ? std::string() : walker.dos_component(base, path));
  }
  std::set<std::string> names;
  uint64_t total = 0;
  for (const MemberEntry& member : walker.members) {
    if (member.name.empty()) {
      throw ArchiveError("cannot store " + quoted(member.host_path) + ": it needs a name");
    }
    if (!names.insert(member.name).second) {
      throw ArchiveError("two files would be stored under the same name \"" +
                         printable(member.name) + "\" (the second is " + quoted(member.host_path) +
                         ")");
    }
    total += member_record_size(member);
  }
  if (total > kOutputLimit) {
    throw ArchiveError("the files take " + std::to_string(total) +
                       " bytes in the archive, more than the self-extractor's limit of " +
                       std::to_string(kOutputLimit) + " bytes");
  }
  return walker.members;
}

}  // namespace kx7
