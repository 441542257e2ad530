// The Linux platform's files: host paths, DOS times, error numbers, file
// operations, and nothing below the destination followed through a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "platform/cp437.h"
#include "platform/dos_time.h"
#include "platform/host_path.h"
#include "platform/key_input.h"
#include "platform/linux_platform.h"
#include "tests/support/temp_dir.h"

namespace kx7 {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDirTest;

std::string mapped(HostPaths& paths, const std::string& dos_path, int* error = nullptr) {
  char out[kMaxPath + 1];
  int number = 0;
  if (!paths.map(dos_path.c_str(), out, &number)) {
    if (error != nullptr) *error = number;
    return "<failed>";
  }
  return out;
}

// --- Paths. ---

using HostPathTest = TempDirTest;

TEST_F(HostPathTest, DestinationMatchesAnExistingDirectoryIgnoringCase) {
  fs::create_directory("out");
  HostPaths paths;
  paths.set_case_folded_prefix("OUT\\");
  EXPECT_EQ(mapped(paths, "OUT\\X.TXT"), "out/X.TXT");
  EXPECT_EQ(mapped(paths, "OUT\\SUB\\Y.TXT"), "out/SUB/Y.TXT");
  EXPECT_EQ(mapped(paths, "OUT"), "out");           // an ancestor probe
  EXPECT_EQ(mapped(paths, "OUTER\\Z"), "OUTER/Z");  // not a component of the prefix
  EXPECT_EQ(mapped(paths, "OUT/X.TXT"), "out/X.TXT");
}

TEST_F(HostPathTest, MemberNamesBehindThePrefixAreUsedAsStored) {
  fs::create_directory("out");
  LinuxPlatform platform;
  platform.set_case_folded_prefix("OUT\\");
  for (const char* name : {"OUT\\xt_MARK.h", "OUT\\xt_mark.h"}) {
    int handle = platform.open_create(name);
    ASSERT_GE(handle, 0) << name;
    int32_t n = static_cast<int32_t>(std::strlen(name));
    EXPECT_EQ(platform.write_bytes(handle, name, n), n);
    platform.close_file(handle);
  }
  EXPECT_EQ(read_file("out/xt_MARK.h"), "OUT\\xt_MARK.h");
  EXPECT_EQ(read_file("out/xt_mark.h"), "OUT\\xt_mark.h");
}

TEST_F(HostPathTest, AbsoluteUpperCasedDestinationFindsTheRealDirectories) {
  fs::create_directories("ann/x");
  std::string dos = upper(dir_) + "/ANN/X\\";
  HostPaths paths;
  paths.set_case_folded_prefix(dos.c_str());
  EXPECT_EQ(mapped(paths, dos + "Readme.TXT"), dir_ + "/ann/x/Readme.TXT");
  EXPECT_EQ(mapped(paths, dos + "Readme.TXT"), dir_ + "/ann/x/Readme.TXT");  // cached
}

// Components that exist are found whatever their case; those that exist in
// no case take the user's spelling, and the members' part stays as stored.
TEST_F(HostPathTest, MissingComponentsTakeTheUsersSpelling) {
  fs::create_directory("Games");
  HostPaths paths;
  paths.set_case_folded_prefix("GAMES\\NEWDEST\\SUB\\", "games\\newDest\\Sub\\");
  EXPECT_EQ(mapped(paths, "GAMES\\NEWDEST\\SUB\\README"), "Games/newDest/Sub/README");
  EXPECT_EQ(mapped(paths, "GAMES\\NEWDEST"), "Games/newDest");
  EXPECT_EQ(mapped(paths, "GAMES"), "Games");
  fs::create_directories("Games/NEWDEST/sub");  // an existing spelling wins
  EXPECT_EQ(mapped(paths, "GAMES\\NEWDEST\\SUB\\README"), "Games/NEWDEST/sub/README");
  // A spelling that is not the prefix but for case is not used.
  paths.set_case_folded_prefix("OTHER\\", "another\\");
  EXPECT_EQ(mapped(paths, "OTHER\\X"), "OTHER/X");
  LinuxPlatform platform;
  platform.set_case_folded_prefix("MADE\\", "Made\\");
  ASSERT_TRUE(platform.make_directory("MADE"));
  EXPECT_TRUE(fs::is_directory("Made"));
}

TEST_F(HostPathTest, MissingComponentsAreWrittenAsGivenAndResolvedOnceTheyExist) {
  HostPaths paths;
  paths.set_case_folded_prefix("LATER\\SUB\\");
  EXPECT_EQ(mapped(paths, "LATER\\SUB\\A"), "LATER/SUB/A");
  fs::create_directories("later/sub");
  EXPECT_EQ(mapped(paths, "LATER\\SUB\\A"), "later/sub/A");
  // Made as written, the directory is then used exactly.
  LinuxPlatform platform;
  platform.set_case_folded_prefix("NEW\\");
  ASSERT_TRUE(platform.make_directory("NEW"));
  EXPECT_TRUE(fs::is_directory("NEW"));
}

TEST_F(HostPathTest, FoldingPrefersDirectoriesAndTheSmallestName) {
  write_file("data", "a file, not a directory");
  fs::create_directory("Data");
  fs::create_directory("dAta");
  HostPaths paths;
  paths.set_case_folded_prefix("DATA\\");
  EXPECT_EQ(mapped(paths, "DATA\\F"), "Data/F");
}

TEST_F(HostPathTest, DriveLettersMapThroughTheEnvironment) {
  ScopedEnv drive_c("KX7_DRIVE_C", dir_.c_str());
  ScopedEnv drive_q("KX7_DRIVE_Q", nullptr);
  HostPaths paths;
  EXPECT_EQ(mapped(paths, "C:\\TMP\\A.TXT"), dir_ + "/TMP/A.TXT");
  EXPECT_EQ(mapped(paths, "c:A.TXT"), dir_ + "/A.TXT");
  EXPECT_EQ(mapped(paths, "C:"), dir_);
  int error = 0;
  EXPECT_EQ(mapped(paths, "Q:\\X", &error), "<failed>");
  EXPECT_EQ(error, 22);

  LinuxPlatform platform;
  EXPECT_EQ(platform.open_read("Q:\\X"), -1);
  EXPECT_EQ(platform.error_number, 22);
  fs::create_directory("tmp");
  platform.set_case_folded_prefix("C:\\TMP\\");
  int handle = platform.open_create("C:\\TMP\\A.TXT");
  ASSERT_GE(handle, 0);
  platform.close_file(handle);
  EXPECT_TRUE(fs::exists("tmp/A.TXT"));
}

TEST_F(HostPathTest, Cp437NamesBecomeUtf8AndLongPathsFailCleanly) {
  HostPaths paths;
  EXPECT_EQ(mapped(paths, "A\\\x82t\xEE.TXT"), "A/\xC3\xA9t\xCE\xB5.TXT");  // é, ε
  std::string longest(kMaxPath, 'a');
  EXPECT_EQ(mapped(paths, longest), longest);
  int error = 0;
  EXPECT_EQ(mapped(paths, longest + "a", &error), "<failed>");
  EXPECT_EQ(error, 3);
  // Each CP437 letter above 0x7F takes two or three bytes on the host.
  error = 0;
  EXPECT_EQ(mapped(paths, std::string(2048, '\x82'), &error), "<failed>");
  EXPECT_EQ(error, 3);
}

// --- DOS date and time. ---

class DosTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
  ScopedEnv tz_{"TZ", "UTC"};
};

TEST_F(DosTimeTest, WordsAndUnixTimesConvertBothWays) {
  tzset();
  // 2024-03-15 13:45:30
  uint16_t date = (44 << 9) | (3 << 5) | 15;
  uint16_t time = (13 << 11) | (45 << 5) | 15;
  EXPECT_EQ(dos_to_unix_time(date, time), 1710510330);
  uint16_t d = 0, t = 0;
  EXPECT_TRUE(unix_to_dos_time(1710510330, &d, &t));
  EXPECT_EQ(d, date);
  EXPECT_EQ(t, time);
  EXPECT_TRUE(unix_to_dos_time(1710510331, &d, &t));  // odd seconds round down
  EXPECT_EQ(t, time);
  EXPECT_EQ(dos_to_unix_time((0 << 9) | (1 << 5) | 1, 0), 315532800);  // 1980-01-01
}

TEST_F(DosTimeTest, TimesOutsideTheDosRangeAreClamped) {
  tzset();
  uint16_t d = 0, t = 0;
  EXPECT_FALSE(unix_to_dos_time(0, &d, &t));
  EXPECT_EQ(d, (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(t, 0);
  EXPECT_FALSE(unix_to_dos_time(int64_t{7258118400}, &d, &t));  // 2200-01-01
  EXPECT_EQ(d, (127 << 9) | (12 << 5) | 31);
  EXPECT_EQ(t, (23 << 11) | (59 << 5) | 29);
}

TEST_F(DosTimeTest, WordsAreLocalTime) {
  ScopedEnv zone("TZ", "XST-2");  // two hours east of UTC, no daylight saving
  tzset();
  uint16_t date = (44 << 9) | (3 << 5) | 15;
  uint16_t time = (13 << 11) | (45 << 5) | 15;
  EXPECT_EQ(dos_to_unix_time(date, time), 1710510330 - 7200);
}

// --- Error numbers. ---

TEST(DosErrorNumber, HostErrorsMapToDosNumbers) {
  struct Case {
    int host;
    int dos;
  } cases[] = {
      {ENOENT, 2},  {ENOTDIR, 2}, {ENAMETOOLONG, 3}, {ELOOP, 3},   {EMFILE, 4},
      {ENFILE, 4},  {EACCES, 5},  {EPERM, 5},        {EEXIST, 5},  {EISDIR, 5},
      {ETXTBSY, 5}, {EBADF, 6},   {ENOMEM, 8},       {ENOSPC, 28}, {EDQUOT, 28},
      {EROFS, 30},  {EIO, 40},    {ENXIO, 44},       {EXDEV, 40},  {0, 40},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_error_number(c.host), c.dos) << c.host;
}

// --- Files. ---

using LinuxFilesTest = TempDirTest;

TEST_F(LinuxFilesTest, CreateReplacesAPlantedLinkAndLeavesItsTargetAlone) {
  write_file("target", "secret");
  ASSERT_EQ(symlink("target", "link"), 0);
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  LinuxPlatform platform;
  for (const char* name : {"link", "dangling"}) {
    int handle = platform.open_create(name);
    ASSERT_GE(handle, 0) << name;
    EXPECT_EQ(platform.write_bytes(handle, "new", 3), 3);
    platform.close_file(handle);
    EXPECT_FALSE(fs::is_symlink(name));
    EXPECT_EQ(read_file(name), "new");
  }
  EXPECT_EQ(read_file("target"), "secret");
  EXPECT_FALSE(fs::exists("nowhere"));
}

TEST_F(LinuxFilesTest, ReadOnlyIsTheAbsenceOfWriteBits) {
  write_file("f", "old");
  fs::create_directory("d");
  LinuxPlatform platform;
  platform.set_attributes("f", kAttrReadOnly | kAttrArchive);
  EXPECT_EQ(fs::status("f").permissions() & fs::perms::all &
                (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
  uint8_t attributes = 0;
  ASSERT_TRUE(platform.find_first("f", &attributes));
  EXPECT_EQ(attributes, kAttrReadOnly);
  // Refused for root as well, and the file is not truncated.
  EXPECT_EQ(platform.open_create("f"), -1);
  EXPECT_EQ(platform.error_number, 5);
  EXPECT_EQ(read_file("f"), "old");

  platform.set_attributes("f", kAttrArchive);
  EXPECT_NE(fs::status("f").permissions() & fs::perms::owner_write, fs::perms::none);
  ASSERT_TRUE(platform.find_first("f", &attributes));
  EXPECT_EQ(attributes, kAttrArchive);
  int handle = platform.open_create("f");
  ASSERT_GE(handle, 0);
  platform.close_file(handle);
  EXPECT_EQ(read_file("f"), "");

  ASSERT_TRUE(platform.find_first("d", &attributes));
  EXPECT_EQ(attributes, kAttrDirectory);
  EXPECT_FALSE(platform.find_first("missing", &attributes));
  EXPECT_EQ(platform.error_number, 2);
}

TEST_F(LinuxFilesTest, CreateTruncatesAWritableFileAndRefusesWhatIsNoRegularFile) {
  write_file("old", "old contents");
  ASSERT_EQ(mkfifo("fifo", 0666), 0);
  LinuxPlatform platform;
  int handle = platform.open_create("old");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(platform.file_length(handle), 0u);
  platform.close_file(handle);
  EXPECT_EQ(read_file("old"), "");
  EXPECT_EQ(platform.open_create("fifo"), -1);
  EXPECT_EQ(platform.error_number, 5);
  EXPECT_EQ(fs::status("fifo").type(), fs::file_type::fifo);
  // The same after the probe that finds a file, as the overwrite question
  // makes it, and after one that finds none.
  write_file("old", "old contents");
  write_file("ro", "kept");
  ASSERT_EQ(chmod("ro", 0444), 0);
  ASSERT_EQ(symlink("old", "link"), 0);
  int probe = platform.open_read("old");
  ASSERT_GE(probe, 0);
  platform.close_file(probe);
  handle = platform.open_create("old");
  ASSERT_GE(handle, 0);
  platform.close_file(handle);
  EXPECT_EQ(read_file("old"), "");
  ASSERT_GE(probe = platform.open_read("ro"), 0);
  platform.close_file(probe);
  EXPECT_EQ(platform.open_create("ro"), -1);
  EXPECT_EQ(platform.error_number, 5);
  EXPECT_EQ(read_file("ro"), "kept");
  write_file("old", "old contents");
  ASSERT_GE(probe = platform.open_read("link"), 0);
  platform.close_file(probe);
  ASSERT_GE(handle = platform.open_create("link"), 0);
  platform.close_file(handle);
  EXPECT_FALSE(fs::is_symlink("link"));
  EXPECT_EQ(read_file("old"), "old contents");
  EXPECT_EQ(platform.open_read("absent"), -1);
  ASSERT_GE(handle = platform.open_create("absent"), 0);
  platform.close_file(handle);
  EXPECT_TRUE(fs::is_regular_file("absent"));

  // A new file is a plain writable file with the usual modes.
  mode_t mask = umask(022);
  handle = platform.open_create("new");
  umask(mask);
  ASSERT_GE(handle, 0);
  platform.close_file(handle);
  struct stat status;
  ASSERT_EQ(lstat("new", &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// The sequence a member goes through: create, write, length, time, close,
// attributes by path. Whatever the attributes ask for, the modes end as
// looking them up afresh would give.
TEST_F(LinuxFilesTest, AttributesOfAJustWrittenFileEndAsAFreshLookUpGives) {
  struct Case {
    mode_t umask_bits;
    uint16_t attributes;
    bool ask_length;
    mode_t expected;
  };
  const Case cases[] = {
      {022, kAttrArchive, true, 0644},
      {022, 0, true, 0644},
      {022, kAttrHidden | kAttrSystem, true, 0644},
      {022, kAttrReadOnly | kAttrArchive, true, 0444},
      {022, kAttrReadOnly, false, 0444},
      {002, kAttrArchive, false, 0664},
      // Created without the owner's write bit: the attributes give it back.
      {0277, kAttrArchive, true, 0600},
      {0277, kAttrReadOnly, true, 0400},
  };
  LinuxPlatform platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.umask_bits << " " << c.attributes);
    mode_t mask = umask(c.umask_bits);
    int handle = platform.open_create("m.txt");
    ASSERT_GE(handle, 0);
    EXPECT_EQ(platform.write_bytes(handle, "abc", 3), 3);
    if (c.ask_length) {
      EXPECT_EQ(platform.file_length(handle), 3u);
    }
    platform.set_file_time(handle, (44 << 9) | (3 << 5) | 15, 0);
    platform.close_file(handle);
    platform.set_attributes("m.txt", c.attributes);
    umask(mask);
    struct stat status;
    ASSERT_EQ(lstat("m.txt", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.expected);
    ASSERT_EQ(unlink("m.txt"), 0);
  }
}

// The attributes of the file just written take effect as of its close: what
// another program puts at the name afterwards is treated as if put there
// after set_attributes, and nothing is ever changed through a link.
TEST_F(LinuxFilesTest, AttributesOfTheFileJustWrittenApplyAsOfItsClose) {
  write_file("target", "x");
  ASSERT_EQ(chmod("target", 0644), 0);
  LinuxPlatform platform;
  int handle = platform.open_create("m.txt");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(platform.file_length(handle), 0u);
  platform.close_file(handle);
  // Writable when closed, and the archive bit keeps it so: the file that
  // replaced it is not touched.
  ASSERT_EQ(unlink("m.txt"), 0);
  write_file("m.txt", "y");
  ASSERT_EQ(chmod("m.txt", 0444), 0);
  platform.set_attributes("m.txt", kAttrArchive);
  EXPECT_EQ(fs::status("m.txt").permissions() & fs::perms::all, fs::perms(0444));
  // Asked a second time, the name is looked up: a read-only file gains the
  // owner's write bit, as any read-only file does.
  platform.set_attributes("m.txt", kAttrArchive);
  EXPECT_NE(fs::status("m.txt").permissions() & fs::perms::owner_write, fs::perms::none);

  // A link planted after the close: neither it nor its target is changed.
  handle = platform.open_create("n.txt");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(platform.file_length(handle), 0u);
  platform.close_file(handle);
  ASSERT_EQ(unlink("n.txt"), 0);
  ASSERT_EQ(symlink("target", "n.txt"), 0);
  platform.set_attributes("n.txt", kAttrReadOnly);
  struct stat status;
  ASSERT_EQ(stat("target", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);

  // Another file than the one written last is looked up, too.
  handle = platform.open_create("p.txt");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(platform.file_length(handle), 0u);
  platform.close_file(handle);
  platform.set_attributes("m.txt", kAttrReadOnly);
  EXPECT_EQ(fs::status("m.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_NE(fs::status("p.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

// --- Below the destination. ---

// Every entry below `root` with what a write, a chmod or a truncation
// would change: type, mode, size, contents and status-change time.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat status;
    std::string path = entry.path().string();
    if (lstat(path.c_str(), &status) != 0) continue;
    std::ostringstream line;
    line << std::oct << status.st_mode << std::dec << " " << status.st_size << " "
         << status.st_ctim.tv_sec << "." << status.st_ctim.tv_nsec;
    if (S_ISREG(status.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      line << " " << in.rdbuf();
    }
    entries[path] = line.str();
  }
  return entries;
}

// Runs each case with openat2 and with the walk that stands in for it.
class ConfinedFilesTest : public TempDirTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories("outside/sub");
    write_file("outside/keep", "secret");
    ASSERT_EQ(chmod("outside/keep", 0644), 0);
    fs::create_directories("DEST/A");
    if (GetParam()) platform.use_component_walk();
    platform.set_case_folded_prefix("DEST\\");
  }
  LinuxPlatform platform;
};

INSTANTIATE_TEST_SUITE_P(Resolution, ConfinedFilesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "walk" : "openat2"; });

// A link at any directory of a member's path is not a directory: every
// operation fails there, and nothing outside is read, made or changed.
TEST_P(ConfinedFilesTest, LinksOnTheWayAreNeverFollowed) {
  ASSERT_EQ(symlink("../outside", "DEST/PD"), 0);
  ASSERT_EQ(symlink("../../outside", "DEST/A/PD"), 0);
  ASSERT_EQ(symlink(fs::absolute("outside").c_str(), "DEST/ABS"), 0);
  ASSERT_EQ(symlink("../outside/keep", "DEST/F"), 0);
  auto before = snapshot("outside");
  for (const char* path :
       {"DEST\\PD\\NEW", "DEST\\A\\PD\\NEW", "DEST\\PD\\SUB\\NEW2", "DEST\\ABS\\NEW",
        "DEST\\PD\\keep", "DEST\\F\\X", "DEST\\PD\\sub\\X", "DEST\\..\\outside\\X"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform.open_create(path), -1);
    EXPECT_NE(platform.error_number, 0);
    EXPECT_EQ(platform.open_read(path), -1);
    EXPECT_FALSE(platform.make_directory(path));
    uint8_t attributes = 0;
    EXPECT_FALSE(platform.find_first(path, &attributes));
    platform.set_attributes(path, kAttrReadOnly);
  }
  // The link itself is an entry, not a directory.
  uint8_t attributes = 0;
  ASSERT_TRUE(platform.find_first("DEST\\PD", &attributes));
  EXPECT_EQ(attributes & kAttrDirectory, 0);
  EXPECT_EQ(snapshot("outside"), before);
}

// The destination the user names may be a link or lie behind one.
TEST_P(ConfinedFilesTest, TheDestinationItselfIsFollowed) {
  ASSERT_EQ(symlink("DEST", "LINKED"), 0);
  ASSERT_EQ(symlink(".", "DEST/SELF"), 0);
  platform.set_case_folded_prefix("LINKED\\A\\");
  int handle = platform.open_create("LINKED\\A\\NEW.TXT");
  ASSERT_GE(handle, 0);
  platform.close_file(handle);
  EXPECT_TRUE(fs::is_regular_file("DEST/A/NEW.TXT"));
  EXPECT_TRUE(platform.make_directory("LINKED\\A\\SUB"));
  EXPECT_TRUE(fs::is_directory("DEST/A/SUB"));
  // Once below it, a link is not followed, even one that stays inside.
  platform.set_case_folded_prefix("DEST\\");
  EXPECT_EQ(platform.open_create("DEST\\SELF\\X"), -1);
  EXPECT_FALSE(fs::exists("DEST/X"));
}

// A member that replaces a file gives its name a new file: an inode that
// another name shares keeps its data and mode, read-only or not.
TEST_P(ConfinedFilesTest, AHardLinkedNameGetsANewFile) {
  write_file("outside/ro", "frozen");
  ASSERT_EQ(chmod("outside/ro", 0444), 0);
  ASSERT_EQ(link("outside/keep", "DEST/V"), 0);
  ASSERT_EQ(link("outside/ro", "DEST/A/W"), 0);
  for (const char* path : {"DEST\\V", "DEST\\A\\W"}) {
    SCOPED_TRACE(path);
    int probe = platform.open_read(path);
    ASSERT_GE(probe, 0);
    platform.close_file(probe);
    // A shared inode's mode is not this name's to change.
    platform.set_attributes(path, kAttrArchive);
    int handle = platform.open_create(path);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(platform.write_bytes(handle, "new", 3), 3);
    platform.close_file(handle);
    platform.set_attributes(path, kAttrReadOnly);
  }
  EXPECT_EQ(read_file("outside/keep"), "secret");
  EXPECT_EQ(read_file("outside/ro"), "frozen");
  EXPECT_EQ(fs::status("outside/keep").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(fs::status("outside/ro").permissions() & fs::perms::all, fs::perms(0444));
  for (const char* name : {"DEST/V", "DEST/A/W"}) {
    struct stat status;
    ASSERT_EQ(lstat(name, &status), 0);
    EXPECT_EQ(status.st_nlink, 1u) << name;
    EXPECT_EQ(status.st_mode & 07777, 0444u) << name;
    EXPECT_EQ(read_file(name), "new") << name;
  }
}

// A FIFO or a device at a member's name is found without being opened (a
// FIFO would block, a device act) and is never written or changed.
TEST_P(ConfinedFilesTest, FifosAndDevicesAreNeverOpened) {
  ASSERT_EQ(mkfifo("DEST/A/P", 0644), 0);
  std::vector<std::string> names = {"DEST\\A\\P"};
  if (mknod("DEST/N", S_IFCHR | 0644, makedev(1, 3)) == 0) names.push_back("DEST\\N");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    int probe = platform.open_read(name.c_str());
    ASSERT_GE(probe, 0);
    platform.close_file(probe);
    EXPECT_EQ(platform.open_create(name.c_str()), -1);
    EXPECT_EQ(platform.error_number, kErrAccessDenied);
    platform.set_attributes(name.c_str(), kAttrReadOnly);
  }
  struct stat status;
  ASSERT_EQ(lstat("DEST/A/P", &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  if (names.size() > 1) {
    ASSERT_EQ(lstat("DEST/N", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0644u);
  }
}

// The attributes go to the file that was written, through its descriptor,
// whatever another program has put at its name since it was closed.
TEST_P(ConfinedFilesTest, AttributesReachTheWrittenFileWhateverStandsAtItsName) {
  int handle = platform.open_create("DEST\\A\\M");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(platform.write_bytes(handle, "abc", 3), 3);
  EXPECT_EQ(platform.file_length(handle), 3u);
  platform.close_file(handle);
  ASSERT_EQ(rename("DEST/A/M", "DEST/moved"), 0);
  ASSERT_EQ(symlink("../../outside/keep", "DEST/A/M"), 0);
  auto before = snapshot("outside");
  platform.set_attributes("DEST\\A\\M", kAttrReadOnly);
  EXPECT_EQ(snapshot("outside"), before);
  EXPECT_EQ(fs::status("DEST/moved").permissions() & fs::perms::owner_write, fs::perms::none);
}

// The directories of consecutive members are looked up once each; one
// found missing stays missing only until a directory is made.
TEST_P(ConfinedFilesTest, ADirectoryFoundMissingIsLookedForAgainOnceOneIsMade) {
  EXPECT_EQ(platform.open_create("DEST\\NEW\\F"), -1);
  EXPECT_EQ(platform.error_number, kErrNotFound);
  ASSERT_TRUE(fs::create_directory("DEST/NEW"));  // made by someone else
  EXPECT_EQ(platform.open_create("DEST\\NEW\\F"), -1);
  EXPECT_FALSE(platform.make_directory("DEST\\NEW"));
  int handle = platform.open_create("DEST\\NEW\\F");
  ASSERT_GE(handle, 0);
  platform.close_file(handle);
  EXPECT_TRUE(fs::is_regular_file("DEST/NEW/F"));
}

// A command run later never inherits a file of the run.
TEST_F(LinuxFilesTest, HandlesAreClosedOnExec) {
  write_file("old", "x");
  LinuxPlatform platform;
  for (int handle :
       {platform.open_read("old"), platform.open_create("old"), platform.open_create("new")}) {
    ASSERT_GE(handle, 0);
    EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
    platform.close_file(handle);
  }
}

TEST_F(LinuxFilesTest, ReadWriteSeekLengthAndTime) {
  ScopedEnv tz("TZ", "UTC");
  tzset();
  LinuxPlatform platform;
  int handle = platform.open_create("a.bin");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(platform.write_bytes(handle, "0123456789", 10), 10);
  EXPECT_EQ(platform.file_length(handle), 10u);
  platform.set_file_time(handle, (44 << 9) | (3 << 5) | 15, (13 << 11) | (45 << 5) | 15);
  platform.close_file(handle);
  struct stat status;
  ASSERT_EQ(stat("a.bin", &status), 0);
  EXPECT_EQ(status.st_mtime, 1710510330);
  EXPECT_EQ(status.st_atime, 1710510330);

  handle = platform.open_read("a.bin");
  ASSERT_GE(handle, 0);
  ASSERT_TRUE(platform.seek_to(handle, 4));
  EXPECT_EQ(platform.file_length(handle), 10u);
  char buffer[16] = {};
  EXPECT_EQ(platform.read_bytes(handle, buffer, 16), 6);
  EXPECT_STREQ(buffer, "456789");
  EXPECT_EQ(platform.read_bytes(handle, buffer, 16), 0);
  platform.close_file(handle);
  tzset();
}

TEST_F(LinuxFilesTest, FailuresSetDosErrorNumbers) {
  fs::create_directory("d");
  LinuxPlatform platform;
  EXPECT_EQ(platform.open_read("missing"), -1);
  EXPECT_EQ(platform.error_number, 2);
  EXPECT_EQ(platform.open_read("d"), -1);  // a directory is not a file
  EXPECT_EQ(platform.error_number, 5);
  EXPECT_EQ(platform.open_create("d"), -1);
  EXPECT_EQ(platform.error_number, 5);
  EXPECT_EQ(platform.open_create("no\\such\\dir.txt"), -1);
  EXPECT_EQ(platform.error_number, 2);
  EXPECT_FALSE(platform.make_directory("d"));
  EXPECT_EQ(platform.error_number, 5);
  EXPECT_TRUE(platform.make_directory("d\\e"));
  EXPECT_TRUE(fs::is_directory("d/e"));
  EXPECT_EQ(platform.read_bytes(-1, nullptr, 0), 0);
  char byte;
  EXPECT_EQ(platform.read_bytes(9999, &byte, 1), -1);
  EXPECT_EQ(platform.error_number, 6);
}

TEST_F(LinuxFilesTest, AFullDiskGivesAShortCountAndKeepsTheErrorNumber) {
  int handle = open("/dev/full", O_WRONLY);
  if (handle < 0) GTEST_SKIP() << "no /dev/full";
  LinuxPlatform platform;
  platform.error_number = 77;
  EXPECT_EQ(platform.write_bytes(handle, "abc", 3), 0);
  EXPECT_EQ(platform.error_number, 77);
  close(handle);
}

}  // namespace
}  // namespace kx7
