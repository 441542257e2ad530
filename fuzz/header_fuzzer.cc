// Arbitrary files as the archive image: the header search must find exactly
// the first valid header at offset 12,000 or later whose 37 bytes lie in the
// file, and the banner must come out as the file holds it (title box first,
// each 5,000-byte piece up to its first NUL), whatever banner_length says.
//
// The input is used as the whole file, and again behind 11,900 filler bytes
// so that short inputs reach the searched range.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "container/config_header.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/fake_platform.h"

namespace {

using kx7::fuzz::require;

constexpr size_t kTitleBytes = 2 * 75;  // two box lines of 74 columns and "\n"

// The first offset >= 12,000 of a whole valid header, or 0: every position
// tried in turn, against the windows and carried bytes of the search.
size_t first_header(const std::string& file) {
  for (size_t i = kx7::kHeaderSearchStart; i + kx7::kConfigHeaderSize <= file.size(); ++i) {
    if (kx7::is_config_header(reinterpret_cast<const uint8_t*>(file.data()) + i, i)) return i;
  }
  return 0;
}

// What the banner shows of the file: pieces read one after the other from
// its start (a 32-bit offset, which wraps when banner_length reaches back
// past the file's start), each cut at its first NUL.
std::string expected_banner(const std::string& file, uint32_t data_offset, uint16_t length) {
  std::string shown;
  uint64_t position = uint32_t{data_offset - kx7::kConfigHeaderSize - length};
  for (uint32_t done = 0; done < length;) {
    uint32_t n = std::min<uint32_t>(length - done, 5000);
    std::string piece = position < file.size() ? file.substr(position, n) : std::string();
    shown += piece.substr(0, piece.find('\0'));
    position += piece.size();
    done += n;
  }
  return shown;
}

void check(const std::string& file) {
  kx7::testing::FakePlatform platform;
  platform.files["ARCHIVE"].data.assign(file.begin(), file.end());
  static kx7::ArchiveFile archive;
  archive = kx7::ArchiveFile{};
  bool found = false;
  kx7::fuzz::Ending ending = kx7::fuzz::guarded([&] {
    kx7::open_archive(archive, platform, "ARCHIVE");
    found = kx7::find_config_header(archive);
    if (found) kx7::show_banner(archive);
  });
  require(!ending.ended, "the header search or the banner ended the program");
  size_t at = first_header(file);
  require(found == (at != 0), "header found where there is none, or missed");
  if (!found) return;
  require(archive.data_offset == at + kx7::kConfigHeaderSize, "wrong data_offset");
  require(std::memcmp(archive.header.raw, file.data() + at, kx7::kConfigHeaderSize) == 0,
          "header copy differs from the file");
  require(platform.out.size() >= kTitleBytes, "no title box");
  std::string banner = platform.out.substr(kTitleBytes);
  require(banner == expected_banner(file, archive.data_offset, archive.header.banner_length),
          "banner differs from the file's bytes");
  require(platform.err.empty(), "output on standard error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file(reinterpret_cast<const char*>(data), size);
  check(file);
  check(std::string(11900, '\0') + file);
  return 0;
}
