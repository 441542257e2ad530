#include "container/record_members.h"

#include <cstring>

#include "common/fatal.h"
#include "common/messages.h"
#include "container/output_files.h"
#include "platform/cp437.h"

namespace kx7 {
namespace {

constexpr char kLinking[] = "\rLinking ";
constexpr char kSkipping[] = "\rSkipping ";
constexpr char kLinkOk[] = "OK   \n";
constexpr char kLinkLeaves[] = "(the link leads outside)\n";
constexpr char kLinkNoPlace[] = "(no link can stand there)\n";

bool is_dot_dot(const char* component, size_t n) {
  return n == 2 && component[0] == '.' && component[1] == '.';
}

// The folder levels of a relative name: its "/" count.
size_t levels_of(const char* name, size_t n) {
  size_t levels = 0;
  for (size_t k = 0; k < n; ++k) levels += name[k] == '/' ? 1 : 0;
  return levels;
}

// The name as the console shows members: CP437, "_" for what has no
// form there, "\\" between folders.
void write_name(Platform& platform, const char* name, size_t n) {
  char shown[kMaxRecordText + 1];
  size_t length = 0;
  for (size_t k = 0; k < n;) {
    uint8_t code = 0;
    bool replaced = false;
    k += utf8_to_cp437_or_blank(name + k, n - k, &code, &replaced);
    shown[length++] = code == '/' ? '\\' : static_cast<char>(code);
  }
  platform.write_text(Stream::out, shown, length);
}

// True when some link of the record has this name.
bool names_a_record_link(const ExtensionRecord& record, const char* name) {
  RecordCursor cursor = record_members(record);
  RecordMember member;
  const size_t n = std::strlen(name);
  while (next_record_member(cursor, member)) {
    if (member.kind == MemberKind::link && member.name_length == n &&
        std::memcmp(member.name, name, n) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool link_stays_inside(const char* name, size_t name_length, const char* target,
                       size_t target_length, char* resolved) {
  if (target_length == 0 || target[0] == '/') return false;
  // Start from the link's folder: the name without its last component.
  size_t length = 0;
  for (size_t k = 0; k < name_length; ++k) {
    if (name[k] == '/') length = k;
  }
  std::memcpy(resolved, name, length);
  size_t climbs_left = levels_of(name, name_length);
  bool descended = false;
  for (size_t k = 0; k <= target_length;) {
    size_t end = k;
    while (end < target_length && target[end] != '/') ++end;
    const char* component = target + k;
    const size_t n = end - k;
    k = end + 1;
    if (n == 0 || (n == 1 && component[0] == '.')) continue;
    if (is_dot_dot(component, n)) {
      // A ".." behind a name could climb out of a folder that a link
      // stands for; only the leading ones are known to stay inside.
      if (descended || climbs_left == 0) return false;
      --climbs_left;
      while (length > 0 && resolved[length - 1] != '/') --length;
      if (length > 0) --length;
      continue;
    }
    descended = true;
    if (length != 0) resolved[length++] = '/';
    std::memcpy(resolved + length, component, n);
    length += n;
  }
  resolved[length] = '\0';
  return true;
}

DigestCheck::DigestCheck(const ExtensionRecord& extension_record)
    : record(extension_record), cursor(record_members(extension_record)) {
  const size_t bytes = record.member_count / 8 + 1;
  mismatched = static_cast<uint8_t*>(checked_alloc(bytes));
  std::memset(mismatched, 0, bytes);
  sink.checksums = false;
}

bool DigestCheck::open_member(const MemberHeader&, bool) {
  has_entry = next_record_member(cursor, entry);
  taken = takes(cursor.index - 1);
  if (taken) strong_reset(sum);
  return true;
}

void DigestCheck::member_data(const uint8_t* bytes, uint32_t n) {
  if (taken) strong_add(sum, bytes, n);
}

// The bits are read by the writer's thread meanwhile, each once its
// member's runs have passed here.
void DigestCheck::finish_member(const MemberHeader&, bool, uint16_t) {
  if (!taken || !has_entry || entry.kind == MemberKind::link) return;
  if (strong_finish(sum) == entry.digest) return;
  const uint32_t index = cursor.index - 1;
  __atomic_fetch_or(&mismatched[index / 8], static_cast<uint8_t>(1u << (index % 8)),
                    __ATOMIC_SEQ_CST);
}

bool DigestCheck::failed(uint32_t index) const {
  if (index >= record.member_count) return true;
  return (__atomic_load_n(&mismatched[index / 8], __ATOMIC_SEQ_CST) >> (index % 8) & 1u) != 0;
}

RecordMembers::RecordMembers(MemberFiles& member_files, const ExtensionRecord& extension_record)
    : files(member_files), record(extension_record), cursor(record_members(extension_record)) {}

bool RecordMembers::open_member(const MemberHeader& header, bool refused) {
  if (!next_record_member(cursor, current)) FatalError(kExitDamaged, kMsgDamaged);
  if (current.kind == MemberKind::link) {
    // Made at the end; its member in the stream has no data.
    if (header.size != 0) FatalError(kExitDamaged, kMsgDamaged);
    note_link_choice(header);
    return false;
  }
  std::memcpy(name, current.name, current.name_length);
  name[current.name_length] = '\0';
  files.path_name = current.name_length != 0 ? name : nullptr;
  files.extras = this;
  strong_reset(sum);
  Platform& platform = files.files.platform;
  platform.use_host_names(files.path_name != nullptr);
  const bool written = files.open_member(header, refused);
  platform.use_host_names(false);
  return written;
}

void RecordMembers::member_data(const uint8_t* bytes, uint32_t n) { files.member_data(bytes, n); }

void RecordMembers::member_progress(const MemberHeader& header, bool written, unsigned percent) {
  if (current.kind != MemberKind::link) files.member_progress(header, written, percent);
}

void RecordMembers::finish_member(const MemberHeader& header, bool written, uint16_t value) {
  if (current.kind == MemberKind::link) return;
  Platform& platform = files.files.platform;
  platform.use_host_names(files.path_name != nullptr);
  files.finish_member(header, written, value);
  platform.use_host_names(false);
  files.path_name = nullptr;
  files.extras = nullptr;
}

void RecordMembers::data(const uint8_t* bytes, uint32_t n) {
  if (!checked_by_ahead()) strong_add(sum, bytes, n);
}

// The record's time replaces the stream's DOS time, which is then not set.
bool RecordMembers::before_close(int handle) {
  files.files.platform.set_unix_time(handle, current.mtime);
  return true;
}

void RecordMembers::after_close(const char* output_path) {
  files.files.platform.set_mode(output_path, current.mode);
}

bool RecordMembers::verified() {
  if (checked_by_ahead()) return !checked_ahead->failed(cursor.index - 1);
  return strong_finish(sum) == current.digest;
}

// The current member's verdict comes from the check ahead, which then
// made its digest.
bool RecordMembers::checked_by_ahead() const {
  return checked_ahead != nullptr && checked_ahead->running &&
         checked_ahead->takes(cursor.index - 1);
}

// The destination prefix, then `relative` behind it, in `path`; false
// when it does not fit.
bool RecordMembers::destination_path(const char* relative, size_t n, char* path) const {
  if (files.destination_length + n > static_cast<size_t>(kMaxPath)) return false;
  std::memcpy(path, files.output_path, files.destination_length);
  std::memcpy(path + files.destination_length, relative, n);
  path[files.destination_length + n] = '\0';
  return true;
}

// Every folder on the way to `resolved` is a real folder or missing, and
// what stands at its end is no link, or one that this archive makes.
bool RecordMembers::target_is_safe(const char* resolved) const {
  Platform& platform = files.files.platform;
  char path[kMaxPath + 1];
  const size_t n = std::strlen(resolved);
  for (size_t k = 0; k <= n; ++k) {
    if (k < n && resolved[k] != '/') continue;
    if (!destination_path(resolved, k, path)) return false;
    const Platform::Entry entry = platform.entry_at(path);
    if (entry == Platform::Entry::absent) return true;
    if (k == n) return entry != Platform::Entry::link || names_a_record_link(record, resolved);
    if (entry != Platform::Entry::directory) return false;
  }
  return true;
}

void RecordMembers::make_link(const RecordMember& link) {
  Platform& platform = files.files.platform;
  char path[kMaxPath + 1];
  char target[kMaxRecordText + 1];
  char resolved[kResolvedCapacity];
  std::memcpy(target, link.target, link.target_length);
  target[link.target_length] = '\0';
  platform.use_host_names(true);
  if (!destination_path(link.name, link.name_length, path)) {
    FatalError(kErrPathNotFound, kMsgCannotWrite);
  }
  const bool inside =
      link_stays_inside(link.name, link.name_length, target, link.target_length, resolved) &&
      target_is_safe(resolved);
  // A folder, or a place reached only through a link, takes no link.
  const Platform::Entry standing = platform.entry_at(path);
  const bool placeable =
      standing != Platform::Entry::directory && standing != Platform::Entry::unreachable;
  const bool wanted = inside && placeable &&
                      (standing == Platform::Entry::absent || ask_overwrite(files.files, path));
  if (wanted) {
    make_link_folders(path);
    if (!platform.make_link(path, target)) {
      FatalError(platform.error_number != 0 ? platform.error_number : kErrDevice, kMsgCannotWrite);
    }
  }
  platform.use_host_names(false);
  if (files.quiet) return;
  platform.write_out(wanted ? kLinking : kSkipping);
  write_name(platform, link.name, link.name_length);
  platform.write_out(" ");
  platform.write_out(!inside ? kLinkLeaves : placeable ? kLinkOk : kLinkNoPlace);
}

// The folders a link's path names that no file made.
void RecordMembers::make_link_folders(char* path) const {
  char* last = nullptr;
  for (char* p = path + files.destination_length; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') last = p;
  }
  if (last == nullptr) return;
  const char separator = *last;
  *last = '\0';
  if (!is_directory(files.files.platform, path)) make_directories(files.files.platform, path);
  *last = separator;
}

// The choice sees every member once, in stream order, links included.
void RecordMembers::note_link_choice(const MemberHeader& header) {
  MemberChoice* choice = files.choice;
  if (choice == nullptr) return;
  const bool chosen = choice->chosen(header);
  choice->member_done(header);
  if (!chosen) return;
  const size_t bytes = record.member_count / 8 + 1;
  if (chosen_links == nullptr) {
    chosen_links = static_cast<uint8_t*>(checked_alloc(bytes));
    std::memset(chosen_links, 0, bytes);
  }
  const uint32_t index = cursor.index - 1;
  chosen_links[index / 8] = static_cast<uint8_t>(chosen_links[index / 8] | (1u << (index % 8)));
}

bool RecordMembers::link_chosen(uint32_t index) const {
  if (files.choice == nullptr) return true;
  return chosen_links != nullptr && (chosen_links[index / 8] >> (index % 8) & 1u) != 0;
}

void RecordMembers::finish() {
  if (cursor.index != record.member_count) FatalError(kExitDamaged, kMsgDamaged);
  RecordCursor links = record_members(record);
  RecordMember member;
  while (next_record_member(links, member)) {
    if (member.kind == MemberKind::link && link_chosen(links.index - 1)) make_link(member);
  }
}

}  // namespace kx7
