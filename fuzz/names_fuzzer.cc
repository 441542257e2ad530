// Member names against the refusal rules: a name that the rules accept,
// written behind the destination ("\" and "/" both separating components,
// "." staying and ".." going up), never leaves the destination, neither as
// a DOS path nor in the host form the Linux platform makes of it. The same
// name is then extracted for real through the member files over the
// in-memory platform, and every file and directory it creates must lie
// below the destination.
//
// Input: the name as stored (up to 241 bytes; it ends at a NUL).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/types.h"
#include "container/member_files.h"
#include "container/member_stream.h"
#include "container/output_files.h"
#include "fuzz/fuzz_support.h"
#include "platform/host_path.h"
#include "tests/support/fake_platform.h"

namespace {

using kx7::fuzz::require;

constexpr char kDestination[] = "DEST\\";

// Depth of the path below its first component once "." and ".." are
// resolved, or -1 when it climbs above that component at any point.
int depth_below_first(const std::string& path) {
  int depth = -1;  // the first component itself is depth 0
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    if (component == "..") {
      if (--depth < 0) return -1;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return depth;
}

bool below_destination(const std::string& path) {
  return path.compare(0, 5, kDestination) == 0 && depth_below_first(path) >= 0;
}

kx7::testing::FakePlatform* g_platform = nullptr;

void extract_one(const kx7::MemberHeader& header) {
  kx7::testing::FakePlatform& platform = *g_platform;
  platform.directories.insert("DEST");
  kx7::OverwriteMode mode = kx7::OverwriteMode::always;
  kx7::OutputFiles files{platform, mode};
  kx7::DestinationPath destination;
  std::memcpy(destination.text, kDestination, sizeof kDestination);
  destination.destination_length = sizeof kDestination - 1;
  kx7::MemberFiles member_files(files, destination);
  bool refused = kx7::is_refused_name(header.name);
  if (member_files.open_member(header, refused)) {
    const uint8_t byte = 'x';
    member_files.member_data(&byte, 1);
  }
  member_files.finish_member(header, !refused && member_files.output_handle >= 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size = std::min<size_t>(size, kx7::kMaxNameLength);
  uint8_t image[kx7::kMaxHeaderLength] = {};
  image[10] = 1;  // size 1
  std::memcpy(image + kx7::kMemberFixedSize, data, size);
  kx7::MemberHeader header =
      kx7::parse_member_header(image, kx7::kMemberFixedSize + static_cast<int>(size));
  std::string name = header.name;
  bool refused = kx7::is_refused_name(header.name);
  if (!refused) {
    require(below_destination(kDestination + name), "accepted name leaves the destination");
    static kx7::HostPaths host_paths;  // no case-folded prefix: no file system look-ups
    static char host[kx7::kMaxPath + 1];
    int error_number = 0;
    if (host_paths.map((kDestination + name).c_str(), host, &error_number)) {
      std::string host_path = host;
      require(host_path.compare(0, 5, "DEST/") == 0 && depth_below_first(host_path) >= 0,
              "the host path of an accepted name leaves the destination");
    }
  }

  kx7::testing::FakePlatform platform;
  g_platform = &platform;
  // Any ending is allowed here (a name the fake cannot create, damage from
  // the dummy check value); only what was created matters.
  kx7::fuzz::guarded([&] { extract_one(header); });
  for (const auto& [path, file] : platform.files) {
    require(!refused, "a refused name was written");
    require(below_destination(path), "a file was created outside the destination");
  }
  for (const std::string& path : platform.directories) {
    if (path == "DEST") continue;
    require(below_destination(path), "a directory was created outside the destination");
  }
  g_platform = nullptr;
  return 0;
}
