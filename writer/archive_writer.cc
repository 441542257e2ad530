#include "writer/archive_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "common/endian.h"
#include "container/archive_input.h"
#include "container/config_header.h"
#include "platform/cp437.h"
#include "platform/dos_time.h"

namespace kx7 {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 character at `i`, advancing it; kInvalid for a
// malformed sequence (then one byte is taken).
char32_t next_utf8(const std::string& s, size_t& i) {
  char32_t c;
  const size_t used = decode_utf8(s.data() + i, s.size() - i, &c);
  i += used == 0 ? 1 : used;
  return used == 0 ? kInvalid : c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The CP437 byte of a code point, or -1.
int cp437_byte(char32_t c) {
  uint8_t code;
  return code_point_to_cp437(c, &code) ? code : -1;
}

// Text shown in messages: printable UTF-8 as is; control characters and
// bytes that are not UTF-8 as \xNN, so that a file name cannot drive the
// terminal.
std::string printable(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t c = next_utf8(s, i);
    if (c != kInvalid && c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
      out.append(s, start, i - start);
      continue;
    }
    for (size_t k = start; k < i; ++k) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(s[k]));
      out += hex;
    }
  }
  return out;
}

std::string quoted(const std::string& path) { return "\"" + printable(path) + "\""; }

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + quoted(path) + ": " + std::strerror(errno);
}

// --- Banner ---

constexpr char32_t kFrameSide = 0x2502;       // │
constexpr char32_t kFrameDouble = 0x2550;     // ═
constexpr char32_t kFrameJoinLeft = 0x255E;   // ╞
constexpr char32_t kFrameJoinRight = 0x2561;  // ╡

using Line = std::u32string;

// The text as lines of code points; tabs expanded, "\r\n" taken as "\n".
// Throws for malformed UTF-8 and control characters.
std::vector<Line> banner_lines(const std::string& text, const std::string& source_name) {
  std::vector<Line> lines;
  Line line;
  size_t line_number = 1;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = next_utf8(text, i);
    if (c == kInvalid) {
      throw ArchiveError("banner " + quoted(source_name) + ", line " + std::to_string(line_number) +
                         ": not valid UTF-8 text");
    }
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      ++line_number;
    } else if (c == '\r' && i < text.size() && text[i] == '\n') {
      continue;
    } else if (c == '\t') {
      do line += U' ';
      while (line.size() % 8 != 0);
    } else if (c < 0x20 || c == 0x7F) {
      throw ArchiveError("banner " + quoted(source_name) + ", line " + std::to_string(line_number) +
                         ": control character " + printable(std::string(1, static_cast<char>(c))) +
                         " not allowed");
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Lines of at most 72 columns: a long line breaks at the last blank that
// keeps the first part within 72 columns, or at column 72 when none does.
// Continuation lines keep the line's own indentation.
std::vector<Line> wrap_lines(const std::vector<Line>& lines) {
  std::vector<Line> out;
  for (Line rest : lines) {
    size_t indent = 0;
    while (indent < rest.size() && rest[indent] == U' ') ++indent;
    if (indent > kBannerColumns / 2) indent = 0;
    while (rest.size() > static_cast<size_t>(kBannerColumns)) {
      size_t cut = kBannerColumns;
      while (cut > indent && rest[cut] != U' ') --cut;
      Line head;
      if (cut <= indent) {
        head = rest.substr(0, kBannerColumns);
        rest.erase(0, kBannerColumns);
      } else {
        head = rest.substr(0, cut);
        while (!head.empty() && head.back() == U' ') head.pop_back();
        size_t next = cut;
        while (next < rest.size() && rest[next] == U' ') ++next;
        rest.erase(0, next);
      }
      out.push_back(head);
      rest.insert(0, indent, U' ');
    }
    out.push_back(rest);
  }
  return out;
}

// The framed box as code points: joining line, then the framed lines.
Line framed_box(const std::vector<Line>& lines) {
  if (lines.empty()) return {};
  Line box;
  box += kFrameJoinLeft;
  box.append(kBannerColumns, kFrameDouble);
  box += kFrameJoinRight;
  box += U'\n';
  for (const Line& line : wrap_lines(lines)) {
    box += kFrameSide;
    box += line;
    box.append(kBannerColumns - line.size(), U' ');
    box += kFrameSide;
    box += U'\n';
  }
  return box;
}

// --- Members ---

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
    const DosDateTime when = dos_date_time(st.st_mtim.tv_sec);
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

// --- Output files ---

// One output file under a temporary name, written through a buffer.
class OutputFile {
 public:
  explicit OutputFile(const std::string& final_path) : final_path_(final_path) {
    std::string pattern = final_path + ".tmpXXXXXX";
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) throw ArchiveError(system_error("cannot create", final_path));
    temp_path_ = pattern;
    buffer_.reserve(kBufferSize);
  }
  ~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False (errno set) on failure.
  bool write(const uint8_t* data, size_t n) {
    written_ += n;
    if (buffer_.size() + n > kBufferSize && !flush()) return false;
    if (n >= kBufferSize) return write_all(data, n);
    buffer_.insert(buffer_.end(), data, data + n);
    return true;
  }
  bool flush() {
    if (buffer_.empty()) return true;
    const bool ok = write_all(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }
  bool write_at(uint64_t offset, const std::string& bytes) {
    return pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Flushes, sets the mode and closes; the file keeps its temporary name.
  void complete(mode_t mode) {
    if (!flush()) throw ArchiveError(system_error("cannot write", final_path_));
    if (fchmod(fd_, mode) != 0) throw ArchiveError(system_error("cannot set mode of", final_path_));
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw ArchiveError(system_error("cannot write", final_path_));
  }
  void rename_to_final() {
    if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
      throw ArchiveError(system_error("cannot create", final_path_));
    }
    temp_path_.clear();
  }
  uint64_t written() const { return written_; }
  const std::string& final_path() const { return final_path_; }

 private:
  static constexpr size_t kBufferSize = 1 << 20;

  bool write_all(const uint8_t* data, size_t n) {
    while (n > 0) {
      const ssize_t done = ::write(fd_, data, n);
      if (done < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += done;
      n -= static_cast<size_t>(done);
    }
    return true;
  }

  std::string final_path_;
  std::string temp_path_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
};

// Receives the compressed stream and spreads it over the program file and
// the volume files. Never throws (the coder calls it): the first failure is
// kept and reported by the writer once the coder returns.
class VolumeSink final : public CompressedSink {
 public:
  VolumeSink(const std::string& archive_path, uint64_t volume_size,
             std::vector<std::unique_ptr<OutputFile>>& files)
      : archive_path_(archive_path), volume_size_(volume_size), files_(files) {}

  void put_bytes(const uint8_t* data, size_t n) override {
    stream_size_ += n;
    while (n > 0 && error_.empty()) {
      if (volume_size_ != 0 && in_current_ == volume_size_) {
        if (!open_next_volume()) return;
      }
      size_t take = n;
      if (volume_size_ != 0)
        take = static_cast<size_t>(std::min<uint64_t>(n, volume_size_ - in_current_));
      if (!files_.back()->write(data, take)) {
        error_ = system_error("cannot write", files_.back()->final_path());
        return;
      }
      in_current_ += take;
      data += take;
      n -= take;
    }
  }

  const std::string& error() const { return error_; }
  uint64_t stream_size() const { return stream_size_; }
  int volumes() const { return volumes_; }

 private:
  bool open_next_volume() {
    if (volumes_ == kMaxVolumes) {
      error_ = "the stream needs more than " + std::to_string(kMaxVolumes) +
               " volume files; choose a larger --volume-size";
      return false;
    }
    const std::string name = volume_name(archive_path_, volumes_ + 1);
    if (name == archive_path_) {
      error_ = "the archive name " + quoted(archive_path_) + " is also the name of its volume " +
               std::to_string(volumes_ + 1) + "; choose another name";
      return false;
    }
    try {
      files_.push_back(std::make_unique<OutputFile>(name));
    } catch (const ArchiveError& e) {
      error_ = e.what();
      return false;
    }
    ++volumes_;
    in_current_ = 0;
    return true;
  }

  std::string archive_path_;
  uint64_t volume_size_;
  std::vector<std::unique_ptr<OutputFile>>& files_;
  uint64_t in_current_ = 0;
  uint64_t stream_size_ = 0;
  int volumes_ = 0;
  std::string error_;
};

class InputFile {
 public:
  InputFile(const MemberEntry& member, bool follow_links) : path_(member.host_path) {
    int flags = O_RDONLY | O_CLOEXEC;
    if (!follow_links) flags |= O_NOFOLLOW;
    fd_ = open(path_.c_str(), flags);
    if (fd_ < 0) throw ArchiveError(system_error("cannot read", path_));
    struct stat st;
    if (fstat(fd_, &st) != 0) throw ArchiveError(system_error("cannot read", path_));
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != member.size) {
      throw changed();
    }
  }
  ~InputFile() { close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Bytes read, 0 at the end.
  size_t read(uint8_t* buffer, size_t n) {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) throw ArchiveError(system_error("cannot read", path_));
    }
  }
  void rewind() {
    if (lseek(fd_, 0, SEEK_SET) != 0) throw ArchiveError(system_error("cannot read", path_));
  }
  ArchiveError changed() const {
    return ArchiveError(quoted(path_) + " changed while the archive was being written");
  }

 private:
  std::string path_;
  int fd_ = -1;
};

mode_t current_umask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

}  // namespace

// --- Pieces of the format ---

DosDateTime dos_date_time(int64_t unix_seconds) {
  DosDateTime out;
  unix_to_dos_time(unix_seconds, &out.date, &out.time);  // clamped at either end
  return out;
}

bool utf8_to_cp437(const std::string& utf8, std::string& cp437, std::string* bad_char) {
  cp437.clear();
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    const char32_t c = next_utf8(utf8, i);
    const int byte = c == kInvalid ? -1 : cp437_byte(c);
    if (byte < 0) {
      if (bad_char != nullptr) *bad_char = utf8.substr(start, i - start);
      return false;
    }
    cp437 += static_cast<char>(byte);
  }
  return true;
}

std::string cp437_text_to_utf8(const std::string& cp437) {
  std::string out;
  for (unsigned char c : cp437) {
    char utf8[4];
    out.append(utf8, cp437_to_utf8(c, utf8, Cp437Form::plain));
  }
  return out;
}

std::string frame_banner_utf8(const std::string& text) {
  std::string out;
  for (char32_t c : framed_box(banner_lines(text, "banner"))) append_utf8(out, c);
  return out;
}

std::string frame_banner(const std::string& text, const std::string& source_name) {
  const Line box = framed_box(banner_lines(text, source_name));
  std::string out;
  size_t line_number = 1;
  for (char32_t c : box) {
    const int byte = cp437_byte(c);
    if (byte < 0) {
      std::string bad;
      append_utf8(bad, c);
      throw ArchiveError("banner " + quoted(source_name) + ": the character \"" + bad +
                         "\" has no CP437 form (framed line " + std::to_string(line_number) + ")");
    }
    if (c == U'\n') ++line_number;
    out += static_cast<char>(byte);
  }
  if (out.size() > kMaxBannerLength) {
    throw ArchiveError("banner " + quoted(source_name) + " is too long: framed it takes " +
                       std::to_string(out.size()) + " bytes, at most " +
                       std::to_string(kMaxBannerLength) + " fit");
  }
  return out;
}

std::string make_config_header(const HeaderFields& fields) {
  uint8_t h[kConfigHeaderSize] = {};
  std::memcpy(h, kConfigMagic, sizeof kConfigMagic);  // 13 characters and the NUL
  static_assert(sizeof kConfigMagic == 14);
  h[15] = 0xEF;
  h[16] = 0x36;
  store_le16(h + 19, static_cast<uint16_t>(fields.last_volume));
  store_le32(h + 21, fields.file_count);
  store_le16(h + 29, kTagA);
  store_le16(h + 31, kTagB);
  store_le16(h + 33, fields.run_seastart ? 1 : 0);
  store_le16(h + 35, fields.banner_length);
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

int64_t find_valid_header(const std::string& bytes, uint64_t first_offset) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t end = bytes.size();
  size_t i = first_offset < kHeaderSearchStart ? kHeaderSearchStart - first_offset : 0;
  for (; i + kConfigHeaderSize <= end; ++i) {
    const void* hit = std::memchr(p + i, kConfigMagic[0], end - i);
    if (hit == nullptr) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
    if (i + kConfigHeaderSize > end) break;
    if (std::memcmp(p + i, kConfigMagic, sizeof kConfigMagic - 1) != 0) continue;
    const ConfigHeader header = parse_config_header(p + i);
    if (header.tag_a == kTagA && header.tag_b == kTagB && header_offset_usable(first_offset + i)) {
      return static_cast<int64_t>(first_offset + i);
    }
  }
  return -1;
}

std::string volume_name(const std::string& archive_path, int number) {
  // The extractor's own rule, so that both always agree.
  std::vector<char> name(archive_path.size() + 5);
  if (!make_volume_name(archive_path.c_str(), number, name.data(), static_cast<int>(name.size()))) {
    throw ArchiveError("no volume name for " + quoted(archive_path));
  }
  return name.data();
}

std::string member_record_header(const MemberEntry& member, uint32_t check) {
  uint8_t h[1 + kMemberFixedSize] = {};
  h[0] = static_cast<uint8_t>(kMemberFixedSize + member.name.size());
  store_le16(h + 1, member.attributes);
  store_le16(h + 3, member.date);
  store_le16(h + 5, member.time);
  store_le32(h + 7, check);
  store_le32(h + 11, static_cast<uint32_t>(member.size));
  return std::string(reinterpret_cast<const char*>(h), sizeof h) + member.name;
}

uint64_t member_record_size(const MemberEntry& member) {
  return 1 + kMemberFixedSize + member.name.size() + member.size;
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

WriteResult write_archive(const std::string& archive_path, const std::string& program_image,
                          const std::string& banner, const std::vector<MemberEntry>& members,
                          const WriteOptions& options, const CoderFactory& coder_factory,
                          const ProgressSink& progress) {
  if (options.volume_size != 0 && options.volume_size < kMinVolumeSize) {
    throw ArchiveError("volume size " + std::to_string(options.volume_size) +
                       " is below the minimum of " + std::to_string(kMinVolumeSize) + " bytes");
  }
  if (banner.size() > kMaxBannerLength) throw ArchiveError("the banner is too long");
  uint64_t total = 0;
  for (const MemberEntry& member : members) total += member_record_size(member);
  if (total > kOutputLimit) throw ArchiveError("the files exceed the self-extractor's limit");
  if (members.size() > UINT32_MAX) throw ArchiveError("too many files");

  HeaderFields fields;
  fields.file_count = static_cast<uint32_t>(members.size());
  fields.run_seastart = options.run_seastart;
  fields.banner_length = static_cast<uint16_t>(banner.size());
  const uint64_t header_offset =
      std::max<uint64_t>(program_image.size() + banner.size(), kHeaderSearchStart);
  if (!header_offset_usable(header_offset)) {
    throw ArchiveError("the program image is too large");
  }
  std::string prefix = program_image;
  prefix.append(header_offset - program_image.size() - banner.size(), '\0');
  prefix += banner;
  prefix += make_config_header(fields);
  // The extractor takes the first valid header at or behind 12,000.
  if (find_valid_header(prefix) != static_cast<int64_t>(header_offset)) {
    throw ArchiveError(
        "the program image or banner holds an earlier archive header; the self-extractor "
        "would find that one");
  }

  WriteResult result;
  result.header_offset = static_cast<uint32_t>(header_offset);
  result.data_offset = static_cast<uint32_t>(header_offset + kConfigHeaderSize);
  result.decoded_size = total;

  std::vector<std::unique_ptr<OutputFile>> files;
  files.push_back(std::make_unique<OutputFile>(archive_path));
  if (!files[0]->write(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size())) {
    throw ArchiveError(system_error("cannot write", archive_path));
  }
  VolumeSink sink(archive_path, options.volume_size, files);
  const auto check_sink = [&] {
    if (!sink.error().empty()) throw ArchiveError(sink.error());
  };
  std::unique_ptr<StreamCoder> coder = coder_factory(sink);

  std::vector<uint8_t> buffer(1 << 20);
  uint64_t done = 0;
  for (const MemberEntry& member : members) {
    InputFile input(member, options.follow_links);
    // First pass: the check value, which precedes the data.
    MemberChecksum first;
    uint64_t length = 0;
    while (size_t got = input.read(buffer.data(), buffer.size())) {
      checksum_add(first, buffer.data(), static_cast<uint32_t>(got));
      length += got;
      if (progress) progress(done, total);  // nothing coded yet, but a sign of life
    }
    if (length != member.size) throw input.changed();
    const std::string header = member_record_header(
        member, member_check(static_cast<uint32_t>(member.size), checksum_value(first)));
    coder->write(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    done += header.size();
    // Second pass: the data itself, which must read as it did before.
    input.rewind();
    MemberChecksum second;
    length = 0;
    while (size_t got = input.read(buffer.data(), buffer.size())) {
      if (length + got > member.size) throw input.changed();
      checksum_add(second, buffer.data(), static_cast<uint32_t>(got));
      coder->write(buffer.data(), got);
      length += got;
      done += got;
      check_sink();
      if (progress) progress(done, total);
    }
    if (length != member.size || checksum_value(second) != checksum_value(first))
      throw input.changed();
    check_sink();
    if (progress) progress(done, total);
  }
  coder->finish();
  check_sink();
  coder.reset();

  result.volumes = sink.volumes();
  result.stream_size = sink.stream_size();
  fields.last_volume = static_cast<int16_t>(result.volumes);
  if (result.volumes > 0 && !files[0]->flush()) {
    throw ArchiveError(system_error("cannot write", archive_path));
  }
  if (result.volumes > 0 && !files[0]->write_at(header_offset, make_config_header(fields))) {
    throw ArchiveError(system_error("cannot write", archive_path));
  }
  const mode_t mask = current_umask();
  for (size_t k = 0; k < files.size(); ++k) files[k]->complete((k == 0 ? 0755 : 0644) & ~mask);
  // Volumes first: the program file appears only when its volumes are there.
  for (size_t k = files.size(); k-- > 0;) {
    files[k]->rename_to_final();
    result.files.insert(result.files.begin(), files[k]->final_path());
  }
  return result;
}

}  // namespace kx7
