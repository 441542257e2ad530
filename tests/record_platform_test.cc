// The Linux platform's operations for the extension record: modes, UTC
// times, links, what stands at a path, and UTF-8 names below the
// destination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux_platform.h"
#include "tests/support/temp_dir.h"

namespace kx7 {
namespace {

namespace fs = std::filesystem;
using RecordPlatformTest = testing::TempDirTest;

// The mask can only be read by setting it, so it is changed to 022 and put back at once. It
// belongs to the whole process: no other thread should create files in between.
mode_t umask_now() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// A member file made as the extraction makes it, its mode then set.
struct stat made_with_mode(LinuxPlatform& platform, const char* path, const char* host,
                           uint16_t mode) {
  // The order matters: the time is set through the open handle, the mode by path after closing,
  // and the attributes last. The owner's write bit picks the attribute, so 0444 goes with
  // read-only and 0755 with archive, and that last call must not undo the mode.
  const int handle = platform.open_create(path);
  EXPECT_GE(handle, 0);
  EXPECT_EQ(platform.write_bytes(handle, "x", 1), 1);
  platform.set_unix_time(handle, 1234567890);
  platform.close_file(handle);
  platform.set_mode(path, mode);
  platform.set_attributes(path, (mode & 0200) != 0 ? kAttrArchive : kAttrReadOnly);
  struct stat st = {};
  EXPECT_EQ(lstat(host, &st), 0);
  return st;
}

TEST_F(RecordPlatformTest, ModesAreThePermissionBitsLessTheUmask) {
  fs::create_directory("out");
  LinuxPlatform platform;
  platform.set_case_folded_prefix("OUT\\");
  struct Case {
    const char* name;
    const char* host;
    uint16_t mode;
  };
  const Case cases[] = {{"OUT\\RUN", "out/RUN", 0755},
                        {"OUT\\RO", "out/RO", 0444},
                        {"OUT\\PRIV", "out/PRIV", 0700},
                        {"OUT\\ALL", "out/ALL", 0777}};
  for (const Case& c : cases) {
    const struct stat st = made_with_mode(platform, c.name, c.host, c.mode);
    // The expected mode follows the umask of whoever runs the test: under 022, 0777 becomes 0755
    // and 0700 stays. Masking with 07777 also shows that no set-uid, set-gid or sticky bit
    // appears.
    EXPECT_EQ(st.st_mode & 07777, c.mode & ~umask_now()) << c.name;
    EXPECT_EQ(st.st_mtime, 1234567890) << c.name;
  }
}

TEST_F(RecordPlatformTest, LinksReplaceFilesAndLinksNeverDirectories) {
  fs::create_directories("out/dir");
  { std::ofstream("out/file") << "old"; }
  // The target does not exist, so entry_at can answer "link" below only by looking at the link
  // itself instead of following it.
  fs::create_symlink("elsewhere", "out/old_link");
  LinuxPlatform platform;
  platform.set_case_folded_prefix("OUT\\");
  EXPECT_EQ(platform.entry_at("OUT\\file"), Platform::Entry::file);
  EXPECT_EQ(platform.entry_at("OUT\\dir"), Platform::Entry::directory);
  EXPECT_EQ(platform.entry_at("OUT\\old_link"), Platform::Entry::link);
  EXPECT_EQ(platform.entry_at("OUT\\none"), Platform::Entry::absent);
  // A missing parent counts as absent too, unlike a parent that is a link, which makes the path
  // unreachable.
  EXPECT_EQ(platform.entry_at("OUT\\none\\deeper"), Platform::Entry::absent);

  EXPECT_TRUE(platform.make_link("OUT\\file", "dir"));
  EXPECT_EQ(fs::read_symlink("out/file"), "dir");
  EXPECT_TRUE(platform.make_link("OUT\\old_link", "file"));
  EXPECT_EQ(fs::read_symlink("out/old_link"), "file");
  EXPECT_FALSE(platform.make_link("OUT\\dir", "file"));
  // symlink_status does not follow links, so a link put in the directory's place would fail here.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status("out/dir")));
  // Nothing is made through a link on the way.
  fs::create_symlink("dir", "out/via");
  // Here "via" leads to the real directory out/dir. The call must fail, and the next check makes
  // sure that x was not created behind the link.
  EXPECT_FALSE(platform.make_link("OUT\\via\\x", "file"));
  EXPECT_FALSE(fs::exists(fs::symlink_status("out/dir/x")));
  EXPECT_EQ(platform.entry_at("OUT\\via\\x"), Platform::Entry::unreachable);
}

TEST_F(RecordPlatformTest, HostNamesAreUsedAsTheyAreBelowTheDestination) {
  fs::create_directory("out");
  LinuxPlatform platform;
  platform.set_case_folded_prefix("OUT\\");
  const char* name = "OUT\\\xE6\x97\xA5/\xE6\x9C\xAC.txt";  // 日/本.txt
  platform.use_host_names(true);
  char directory[] = "OUT\\\xE6\x97\xA5";
  EXPECT_TRUE(platform.make_directory(directory));
  const int handle = platform.open_create(name);
  ASSERT_GE(handle, 0);
  platform.close_file(handle);
  platform.set_attributes(name, kAttrArchive);
  platform.use_host_names(false);
  EXPECT_TRUE(fs::is_regular_file("out/\xE6\x97\xA5/\xE6\x9C\xAC.txt"));
  // Without them the same bytes are CP437.
  const int cp437 = platform.open_create("OUT\\\xE6.txt");
  // A lone 0xE6 would be an unfinished sequence in UTF-8, but it is a whole character in CP437 and
  // reaches the host as the two bytes C2 B5.
  ASSERT_GE(cp437, 0);
  platform.close_file(cp437);
  platform.set_attributes("OUT\\\xE6.txt", kAttrArchive);
  EXPECT_TRUE(fs::is_regular_file("out/\xC2\xB5.txt"));  // CP437 0xE6 is µ
}

}  // namespace
}  // namespace kx7
