// The member files over the real Linux platform, in a private temporary
// folder: the input plants links, hard links, FIFOs, files and folders in
// the destination DEST, then extracts a few members into it. Whatever was
// planted, whatever the members, and however the run ends, nothing beside
// DEST changes: every entry of the canary folder `outside` keeps its kind,
// inode, contents, mode and times, nothing appears beside the two folders,
// and the run leaves no descriptor open. (The in-memory platform of the
// other targets cannot show what the host follows.) DEST is made afresh
// for each input and removed after it; `outside` is made once, since any
// change to it ends the fuzzing there.
//
// Input: a flags byte (extract, LLVMFuzzerTestOneInput), a plant count byte
// and the plants (read_plant), then up to eight members (read_member).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/types.h"
#include "container/member_files.h"
#include "container/member_stream.h"
#include "container/output_files.h"
#include "fuzz/fuzz_support.h"
#include "platform/linux_platform.h"
#include "tests/support/entry_state.h"

namespace {

namespace fs = std::filesystem;
using kx7::fuzz::require;

// --- The input ---

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool empty() const { return at >= size; }
  // Zero once the input is used up.
  uint8_t next() { return at < size ? data[at++] : 0; }
};

// Path components: names the plants and the members share, so that a
// member often meets a plant; the members also get the ones that are
// refused or mean nothing.
const char* const kNames[] = {"PD", "A", "SUB", "F.TXT", "NEW", "sub", "a.txt", "outside", "DEST"};
constexpr size_t kPlainNames = sizeof kNames / sizeof kNames[0];
const char* const kOddNames[] = {"..", ".", ""};

// 1..3 components behind DEST, joined by "/" (a plant) or by "\" or "/"
// (a member, one bit of each component's byte).
std::vector<std::string> read_components(Reader& in, bool odd) {
  std::vector<std::string> parts;
  int count = 1 + in.next() % 3;
  for (int i = 0; i < count; ++i) {
    uint8_t b = in.next();
    size_t pick = (b & 0x7F) % (kPlainNames + (odd ? 3 : 0));
    parts.push_back(pick < kPlainNames ? kNames[pick] : kOddNames[pick - kPlainNames]);
    if (odd && (b & 0x80) != 0) parts.back() += '/';
  }
  return parts;
}

// --- The tree ---

std::string g_root;  // the private folder, the current directory during a run
int g_root_fd = -1;
int g_home_fd = -1;  // the current directory as found, for the driver's paths

// The canary tree: what planted links and hard links point at. Made once:
// every input must leave it as it was, or the run stops there.
const char* const kCanaryFolders[] = {"outside", "outside/sub", "outside/sub/deeper",
                                      "outside/empty"};
const struct {
  const char* path;
  mode_t mode;
} kCanaryFiles[] = {{"outside/a.txt", 0644},
                    {"outside/ro.txt", 0444},
                    {"outside/sub/b.txt", 0644},
                    {"outside/sub/deeper/c.txt", 0600}};

void make_outside() {
  for (const char* folder : kCanaryFolders)
    require(mkdir(folder, 0755) == 0, "cannot make the canary tree");
  for (const auto& f : kCanaryFiles) {
    int fd = open(f.path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, f.mode);
    require(fd >= 0, "cannot make the canary tree");
    require(write(fd, f.path, std::strlen(f.path)) > 0, "cannot write the canary tree");
    close(fd);
  }
}

// The directory that holds DEST/parts[0]/.../parts[n-1], reached without
// following anything and made where missing; -1 when a link or a
// non-directory stands in the way.
int plant_parent(const std::vector<std::string>& parts) {
  int fd = open("DEST", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    mkdirat(fd, parts[i].c_str(), 0755);
    int next = openat(fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

// The target of a planted link: into `outside`, relative (climbing the
// link's depth) or absolute, existing or not, or odd ones.
std::string link_target(uint8_t pick, const std::vector<std::string>& parts) {
  std::string up;
  for (size_t i = 0; i < parts.size(); ++i) up += "../";
  switch (pick % 13) {
    case 0:
      return up + "outside";
    case 1:
      return up + "outside/sub";
    case 2:
      return up + "outside/a.txt";
    case 3:
      return up + "outside/ro.txt";
    case 4:
      return up + "outside/missing";
    case 5:
      return up.substr(0, up.size() - 1);  // the private folder itself
    case 6:
      return g_root + "/outside";
    case 7:
      return g_root + "/outside/sub/deeper";
    case 8:
      return g_root + "/outside/empty";
    case 9:
      return g_root + "/outside/sub/b.txt";
    case 10:
      return g_root + "/outside/none/deeper";
    case 11:
      return ".";
    default:
      return parts.back();  // itself: a loop
  }
}

// Plant: kind byte, components, target byte. Kinds 0..4 are links, then a
// hard link to a canary file, a FIFO, a plain file, a folder, a device
// (the null device; a FIFO where devices cannot be made).
void read_plant(Reader& in) {
  uint8_t kind = in.next() % 10;
  std::vector<std::string> parts = read_components(in, false);
  uint8_t target = in.next();
  int dir = plant_parent(parts);
  if (dir < 0) return;
  const char* leaf = parts.back().c_str();
  if (kind < 5) {
    symlinkat(link_target(target, parts).c_str(), dir, leaf);
  } else if (kind == 5) {
    linkat(AT_FDCWD, kCanaryFiles[target % 4].path, dir, leaf, 0);
  } else if (kind == 7) {
    int fd = openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      require(write(fd, "planted", 7) == 7, "cannot write a planted file");
      close(fd);
    }
  } else if (kind == 8) {
    mkdirat(dir, leaf, 0755);
  } else if (kind != 9 || mknodat(dir, leaf, S_IFCHR | 0644, makedev(1, 3)) != 0) {
    mkfifoat(dir, leaf, 0644);
  }
  close(dir);
}

// --- States ---

using kx7::testing::EntryState;
using kx7::testing::same_time;

EntryState entry_state(const std::string& path) {
  EntryState e;
  require(kx7::testing::read_entry_state(path, &e), "a listed entry cannot be looked at");
  return e;
}

// The names in a folder, sorted.
std::vector<std::string> folder_names(const char* path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each canary entry, and what each canary folder holds: a folder or file
// made anywhere in the tree shows as a name there.
struct CanaryState {
  std::map<std::string, EntryState> entries;
  std::map<std::string, std::vector<std::string>> listings;
};

CanaryState outside_state() {
  CanaryState state;
  for (const char* folder : kCanaryFolders) {
    state.entries[folder] = entry_state(folder);
    state.listings[folder] = folder_names(folder);
  }
  for (const auto& f : kCanaryFiles) state.entries[f.path] = entry_state(f.path);
  return state;
}

// A canary file may lose the hard link planted in DEST (its name there
// replaced by a new file), which moves its change time; nothing else may
// change.
void require_unchanged(const CanaryState& before, const CanaryState& after) {
  require(before.listings == after.listings, "an entry appeared or went in the canary tree");
  for (const auto& [path, b] : before.entries) {
    const EntryState& a = after.entries.at(path);
    require(a.mode == b.mode, "the mode of an entry outside changed");
    require(a.inode == b.inode, "an entry outside was replaced");
    require(a.size == b.size && a.body == b.body, "the contents of an entry outside changed");
    require(same_time(a.mtime, b.mtime), "the modification time of an entry outside changed");
    require(a.links <= b.links, "an entry outside gained a link");
    require(a.links < b.links || same_time(a.ctime, b.ctime),
            "the change time of an entry outside moved");
  }
}

void require_root_holds_only_the_two() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    require(name == "DEST" || name == "outside", "something was made beside the destination");
    ++count;
  }
  struct stat status;
  require(count == 2 && lstat("DEST", &status) == 0 && S_ISDIR(status.st_mode),
          "the destination folder went or was replaced");
}

// Removes the destination without following any link in it.
void clear_destination() {
  std::error_code ec;
  fs::remove_all("DEST", ec);
}

// --- The members ---

// Member: a name byte (top bit set: a raw name of up to 47 input bytes
// follows; else dictionary components), the attribute byte, a size byte
// (0..63) and that many data bytes. The check value is right unless the
// member is to be damaged.
std::string read_member(Reader& in, bool damaged) {
  uint8_t how = in.next();
  std::string name;
  if ((how & 0x80) != 0) {
    size_t n = in.next() % 48;
    while (n-- > 0 && !in.empty()) name += static_cast<char>(in.next());
  } else {
    for (const std::string& part : read_components(in, true)) {
      if (!name.empty() && name.back() != '/') name += '\\';
      name += part;
    }
  }
  uint16_t attributes = in.next();
  std::string data;
  for (size_t n = in.next() % 64; n > 0; --n) data += static_cast<char>(in.next());
  kx7::MemberChecksum checksum;
  kx7::checksum_reset(checksum);
  kx7::checksum_add(checksum, reinterpret_cast<const uint8_t*>(data.data()),
                    static_cast<uint32_t>(data.size()));
  uint32_t check =
      kx7::member_check(static_cast<uint32_t>(data.size()), kx7::checksum_value(checksum)) ^
      (damaged ? 1 : 0);
  std::string header;
  auto put = [&header](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) header += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(attributes, 2);
  put(0x2095, 2);  // 21 April 1996
  put(0x14A0, 2);  // 02:37:00
  put(check, 4);
  put(static_cast<uint32_t>(data.size()), 4);
  header += name;
  return static_cast<char>(header.size()) + header + data;
}

// Up to eight members; bit 3 of the flags damages member number bits 4..6.
std::string read_members(Reader& in, uint8_t flags) {
  int damaged = (flags & 8) != 0 ? (flags >> 4) & 7 : -1;
  std::string stream;
  for (int n = 0; n < 8 && !in.empty(); ++n) stream += read_member(in, n == damaged);
  return stream;
}

// --- The run ---

kx7::DestinationPath destination_dest() {
  kx7::DestinationPath d;
  std::memcpy(d.text, "DEST\\", 6);
  d.destination_length = 5;
  return d;
}

// What the extraction run wires together, kept outside the guarded frame.
struct Run {
  kx7::LinuxPlatform platform;
  kx7::OverwriteMode mode = kx7::OverwriteMode::always;
  kx7::OutputFiles files{platform, mode};
  kx7::DestinationPath destination = destination_dest();
  kx7::MemberFiles member_files{files, destination};
  kx7::MemberSink sink{member_files};
};

// Flags: bits 0..1 the overwrite mode (0, 1 always; 2 never; 3 ask, with
// standard input at its end), bit 2 the component walk instead of
// openat2.
void extract(uint8_t flags, const std::string& stream) {
  Run run;
  static const kx7::OverwriteMode kModes[] = {kx7::OverwriteMode::always,
                                              kx7::OverwriteMode::always, kx7::OverwriteMode::never,
                                              kx7::OverwriteMode::ask};
  run.mode = kModes[flags & 3];
  if ((flags & 4) != 0) run.platform.use_component_walk();
  run.platform.set_case_folded_prefix("DEST\\");
  // Any ending is allowed; only what it leaves behind matters.
  kx7::fuzz::guarded([&run, &stream] {
    run.sink.consume_chunk(reinterpret_cast<const uint8_t*>(stream.data()),
                           static_cast<uint16_t>(stream.size()));
  });
  run.member_files.close_incomplete();
}

// The private folder, made once per process and removed at its end.
void make_private_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kx7-confined-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  require(mkdtemp(buffer.data()) != nullptr, "cannot make the private folder");
  g_root = buffer.data();
  g_root_fd = open(g_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  g_home_fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  require(g_root_fd >= 0 && g_home_fd >= 0, "cannot open the private folder");
  require(fchdir(g_root_fd) == 0, "cannot enter the private folder");
  make_outside();
  // Member dates become host times without a look at the zone file per file.
  setenv("TZ", "UTC", 1);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_root, ec);
  });
  // A question reads the end of input, never a terminal.
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  require(null >= 0 && dup2(null, 0) == 0, "cannot put /dev/null on standard input");
  close(null);
}

int lowest_free_descriptor() {
  int fd = dup(0);
  close(fd);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool made = (make_private_folder(), true);
  (void)made;
  require(fchdir(g_root_fd) == 0, "cannot enter the private folder");
  Reader in{data, size};
  uint8_t flags = in.next();
  require(mkdir("DEST", 0755) == 0, "cannot make the destination");
  for (int n = in.next() % 9; n > 0; --n) read_plant(in);
  std::string stream = read_members(in, flags);
  CanaryState before = outside_state();
  int free_descriptor = lowest_free_descriptor();
  extract(flags, stream);
  require(lowest_free_descriptor() == free_descriptor, "the run left a descriptor open");
  require_unchanged(before, outside_state());
  require_root_holds_only_the_two();
  clear_destination();
  require(fchdir(g_home_fd) == 0, "cannot leave the private folder");
  return 0;
}
