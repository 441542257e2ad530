#include "writer/tree_walk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

#include "container/extension_record.h"
#include "container/member_stream.h"
#include "platform/dos_time.h"
#include "platform/platform.h"
#include "writer/writer_text.h"

namespace kx7 {
namespace {

// With `newest` at 1000, a time of 2000 becomes 1000 and 500 stays. Walker::describe() clamps the
// record's time by the same rule; change both together, or the two times of a member disagree.
DosDateTime stored_time(const TimeRule& rule, int64_t unix_seconds) {
  const bool later = rule.clamp && unix_seconds > rule.newest;
  return dos_date_time(later ? rule.newest : unix_seconds, rule.utc);
}

std::string join_name(const std::string& prefix, const std::string& name, char separator) {
  // An empty prefix adds no separator, so members stored relative to their own directory get no
  // leading one.
  return prefix.empty() ? name : prefix + separator + name;
}

// A member's stored name and its host form beside it.
struct Names {
  std::string dos;        // CP437, "\\" between folders
  std::string host;       // UTF-8, "/" between folders
  bool stand_in = false;  // some component of `dos` has "_" for a character
};

// The CP437 stand-in of a UTF-8 name: "_" for each character without a
// CP437 form. False for text that is not UTF-8.
bool utf8_stand_in(const std::string& utf8, std::string& cp437) {
  cp437.clear();
  for (size_t i = 0; i < utf8.size();) {
    const char32_t c = next_utf8(utf8, i);
    if (c == kNotUtf8) return false;
    const int byte = cp437_byte(c);
    // One "_" per character, not per byte: "a€b" becomes "a_b", though "€" takes three bytes.
    cp437 += byte < 0 ? '_' : static_cast<char>(byte);
  }
  return true;
}

// `name` with "~N" put in front of its last component's extension.
std::string numbered(const std::string& name, int number) {
  const size_t folder = name.rfind('\\');
  const size_t dot = name.rfind('.');
  // A dot counts only within the last component, and not right behind the folder separator. So
  // "dir\\_.txt" becomes "dir\\_~2.txt", while "a.b\\c" becomes "a.b\\c~2" and "dir\\.rc" becomes
  // "dir\\.rc~2".
  const size_t at = dot != std::string::npos && (folder == std::string::npos || dot > folder + 1)
                        ? dot
                        : name.size();
  return name.substr(0, at) + "~" + std::to_string(number) + name.substr(at);
}

// Lives for one collect_members() call and only refers to the options and the warning sink, which
// must outlast it.
struct Walker {
  const CollectOptions& options;
  const WarningSink& warn;
  std::vector<MemberEntry> members;
  std::vector<std::pair<dev_t, ino_t>> open_directories;  // the current chain

  // Host UTF-8 component to CP437; refuses what the name cannot hold. With
  // the record, a character without a CP437 form becomes "_" and
  // *stand_in is set.
  std::string dos_component(const std::string& component, const std::string& host_path,
                            bool* stand_in = nullptr) {
    std::string cp437, bad;
    if (!utf8_to_cp437(component, cp437, &bad)) {
      if (!options.extended || stand_in == nullptr || !utf8_stand_in(component, cp437)) {
        throw ArchiveError("cannot store " + quoted(host_path) +
                           ": the name has no CP437 form (character " + printable(bad) + ")");
      }
      *stand_in = true;
    }
    // Both characters have CP437 forms and so pass the conversion; as "\\" separates folders in
    // stored names, a component holding one would turn into two.
    if (cp437.find('\\') != std::string::npos || cp437.find(':') != std::string::npos) {
      throw ArchiveError("cannot store " + quoted(host_path) +
                         ": a name holding \"\\\" or \":\" would not be extracted as named");
    }
    return cp437;
  }

  // The record's part of a member: its mode, its time, and its UTF-8 name
  // when the stored one is a stand-in or the member is a link.
  void describe(MemberEntry& member, const Names& names, const struct stat& st) const {
    // Keeps the permission bits alone: 0100755 becomes 0755, without file type, setuid, setgid or
    // sticky bit.
    member.mode = static_cast<uint16_t>(st.st_mode & 0777);
    const bool later = options.times.clamp && st.st_mtim.tv_sec > options.times.newest;
    member.mtime = later ? options.times.newest : st.st_mtim.tv_sec;
    if (names.stand_in || S_ISLNK(st.st_mode)) member.utf8_name = names.host;
    member.stand_in = names.stand_in;
  }

  void add_link(const std::string& host_path, const Names& names, const struct stat& st) {
    // One byte more than the limit, because readlink() cuts a long target without saying so: a
    // completely filled buffer shows that the target is too long.
    std::string target(kMaxRecordText + 1, '\0');
    const ssize_t n = readlink(host_path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) > kMaxRecordText) {
      warn("skipping symbolic link " + quoted(host_path) +
           (n < 0 ? std::string(": ") + std::strerror(errno) : ": its target is too long"));
      return;
    }
    target.resize(static_cast<size_t>(n));
    MemberEntry member;
    member.host_path = host_path;
    member.name = names.dos;
    member.attributes = kAttrArchive;
    const DosDateTime when = stored_time(options.times, st.st_mtim.tv_sec);
    member.date = when.date;
    member.time = when.time;
    describe(member, names, st);
    member.link_target = target;
    members.push_back(std::move(member));
  }

  void add_file(const std::string& host_path, const Names& names, const struct stat& st) {
    // The largest size accepted is 4,294,967,295 bytes.
    if (static_cast<uint64_t>(st.st_size) >= (uint64_t{1} << 32)) {
      throw ArchiveError("cannot store " + quoted(host_path) + ": it is " +
                         std::to_string(st.st_size) + " bytes; members must be smaller than 4 GiB");
    }
    // Without the record an extracted file gets no exec bit.
    if (!options.extended && (st.st_mode & 0111) != 0) {
      warn("storing " + quoted(host_path) +
           " without its mode: it is extracted not executable (the extension record keeps it)");
    }
    MemberEntry member;
    member.host_path = host_path;
    member.name = names.dos;
    member.size = static_cast<uint64_t>(st.st_size);
    // A file that nobody may write, such as one of mode 0444, gets 0x01; a single write bit for
    // anyone, as in 0644, gives 0x20.
    member.attributes = (st.st_mode & 0222) == 0 ? 0x01 : 0x20;
    const DosDateTime when = stored_time(options.times, st.st_mtim.tv_sec);
    member.date = when.date;
    member.time = when.time;
    describe(member, names, st);
    members.push_back(std::move(member));
  }

  // One entry, `names` its stored name (CP437; empty for a top-level
  // directory stored relative to itself) and its host name.
  void visit(const std::string& host_path, const Names& names) {
    const std::string& name = names.dos;
    struct stat st;
    // lstat(), so that a link is seen as the link itself and the choice to follow it is made
    // below.
    if (lstat(host_path.c_str(), &st) != 0)
      throw ArchiveError(system_error("cannot read", host_path));
    // Asked before a link is followed, so the filter sees the link's own status. Returning here
    // also drops everything below a directory. A top-level directory stored relative to itself has
    // no name and is not offered to the filter.
    if (!name.empty() && options.leave_out && options.leave_out(host_path, name, st)) return;
    // follow_links wins over the record: with both set, the link is replaced by what it points to.
    if (S_ISLNK(st.st_mode) && options.extended && !options.follow_links) {
      add_link(host_path, names, st);
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      if (!options.follow_links) {
        warn("skipping symbolic link " + quoted(host_path) +
             " (--follow-links stores what it points to)");
        return;
      }
      // Overwrites `st` with the target's status, so the tests below treat the link as the file or
      // directory it leads to. A dangling link costs only a warning, whereas an entry that lstat()
      // cannot read ends the walk.
      if (stat(host_path.c_str(), &st) != 0) {
        warn("skipping symbolic link " + quoted(host_path) + ": " + std::strerror(errno));
        return;
      }
    }
    if (S_ISREG(st.st_mode)) {
      add_file(host_path, names, st);
    } else if (S_ISDIR(st.st_mode)) {
      walk_directory(host_path, names, st);
    } else {
      warn("skipping special file " + quoted(host_path));
    }
  }

  void walk_directory(const std::string& host_path, const Names& names, const struct stat& st) {
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    // Device and inode identify a directory whatever path led to it. Only the directories above
    // this one are compared: with links followed, "a/b/up" pointing to "a" is skipped, but a
    // directory reached twice side by side is walked twice.
    if (std::find(open_directories.begin(), open_directories.end(), id) != open_directories.end()) {
      warn("skipping " + quoted(host_path) + ": a link back to a directory that holds it");
      return;
    }
    DIR* dir = opendir(host_path.c_str());
    if (dir == nullptr) throw ArchiveError(system_error("cannot read directory", host_path));
    std::vector<std::string> entries;
    // readdir() returns null both at the end and on an error, and only errno tells them apart, so
    // it must be zero beforehand.
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
      const std::string entry_name = entry->d_name;
      if (entry_name != "." && entry_name != "..") entries.push_back(entry_name);
    }
    // Saved because closedir() may change errno; it is put back for system_error(), which reads
    // it.
    const int read_error = errno;
    // Closed before going deeper, so a deep tree does not hold one open descriptor per level.
    closedir(dir);
    if (read_error != 0) {
      errno = read_error;
      throw ArchiveError(system_error("cannot read directory", host_path));
    }
    // Byte order of names: the same tree always gives the same archive.
    std::sort(entries.begin(), entries.end());
    open_directories.push_back(id);
    // Compared after the loop to find out whether anything below was stored. A directory that
    // holds only empty directories is therefore reported too, after those inside it.
    const size_t before = members.size();
    for (const std::string& entry : entries) {
      // Avoids "//etc" for an entry of the root.
      const std::string entry_host = host_path == "/" ? "/" + entry : host_path + "/" + entry;
      Names inner{"", join_name(names.host, entry, '/'), names.stand_in};
      inner.dos = join_name(names.dos, dos_component(entry, entry_host, &inner.stand_in), '\\');
      visit(entry_host, inner);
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
  // A lone "/" is kept, while "dir//" becomes "dir", so that the last component is not empty.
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
    // tm_year counts from 1900, so these are the years 1900 and 2200. Both lie outside the DOS
    // range and are clamped to its first or last date. The day is set because zero is not a day of
    // the month.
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
    Names names{"", self_relative ? std::string() : base, false};
    if (!self_relative) names.dos = walker.dos_component(base, path, &names.stand_in);
    walker.visit(path, names);
  }
  // Stand-ins give way to the names they would repeat: each is numbered
  // until it is unique.
  std::set<std::string> names;
  for (const MemberEntry& member : walker.members) {
    if (!member.stand_in) names.insert(member.name);
  }
  for (MemberEntry& member : walker.members) {
    if (!member.stand_in) continue;
    const std::string stand_in = member.name;
    for (int number = 2; names.count(member.name) != 0; ++number) {
      member.name = numbered(stand_in, number);
    }
    names.insert(member.name);
  }
  // Filled afresh below, with every member this time: the set above silently took in exact names
  // that occur twice.
  names.clear();
  uint64_t total = 0;
  for (const MemberEntry& member : walker.members) {
    if (member.name.empty()) {
      throw ArchiveError("cannot store " + quoted(member.host_path) + ": it needs a name");
    }
    // Checked after the numbering, since "~2" makes a name longer.
    if (member.name.size() > static_cast<size_t>(kMaxNameLength)) {
      throw ArchiveError("cannot store " + quoted(member.host_path) + ": its stored name is " +
                         std::to_string(member.name.size()) + " bytes, more than " +
                         std::to_string(static_cast<size_t>(kMaxNameLength)));
    }
    // Happens when separate paths end alike: "a/x" and "b/x" would both be stored as "x".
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
