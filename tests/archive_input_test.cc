#include "container/archive_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/messages.h"
#include "tests/support/archive_builder.h"
#include "tests/support/fake_platform.h"

namespace kx7::testing {
namespace {

const std::string kPrompt =
    "(next disk)\nInsert next disk and press [Enter \x11\xC4\xC4\xD9], or press [Q] to quit...";
const std::string kClear = "\r" + std::string(72, ' ') + "\r";
constexpr uint32_t kPrefix = 777;  // bytes in front of the stream in the program's own file

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The program's own file A:\SETUP.EXE holds `own` behind a prefix; the
// volume files are SETUP.001, SETUP.002, ...
struct Input {
  FakePlatform platform;
  ArchiveFile archive;
  ArchiveInput input;

  Input(const std::string& own, int16_t last_volume, const std::vector<std::string>& volumes) {
    platform.add_file("A:\\SETUP.EXE", std::string(kPrefix, 'p') + own);
    for (size_t i = 0; i < volumes.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "A:\\SETUP.%03zu", i + 1);
      platform.add_file(name, volumes[i]);
    }
    open_archive(archive, platform, "A:\\SETUP.EXE");
    archive.header.last_volume = last_volume;
    platform.seek_to(archive.archive_handle, kPrefix);
    init_archive_input(input, archive);
  }
  ~Input() { release_archive_input(input); }

  // Everything the stream delivers in requests of `request` bytes, up to
  // and including the first short one.
  std::string read_all(uint16_t request = 1024) {
    std::string all;
    std::vector<uint8_t> buffer(request);
    for (;;) {
      uint16_t count = input.fill_bytes(buffer.data(), request);
      all.append(reinterpret_cast<const char*>(buffer.data()), count);
      if (count < request) return all;
    }
  }
};

TEST(ArchiveInput, SingleFileEndsWithoutLookingForVolumes) {
  std::string stream = pattern(100000, 1);
  Input in(stream, 0, {"volume one is not read"});
  EXPECT_EQ(in.read_all(), stream);
  EXPECT_EQ(in.platform.out, "");
  uint8_t buffer[16];
  EXPECT_EQ(in.input.fill_bytes(buffer, 16), 0);
}

TEST(ArchiveInput, StreamContinuesThroughTheVolumesWithoutASeam) {
  std::string a = pattern(70000, 2), b = pattern(65000, 3), c = pattern(3000, 4);
  for (uint16_t request : {1, 1024, 1537}) {
    Input in(a, 2, {b, c, "volume three is beyond the last"});
    EXPECT_EQ(in.read_all(request), a + b + c) << request;
    EXPECT_EQ(in.platform.out, "");
    EXPECT_EQ(in.input.volume_number, 3);
  }
}

TEST(ArchiveInput, VolumesSmallerThanOneRequestKeepTheStreamWhole) {
  // A 555-byte volume and an empty one: every request is still filled
  // until the true end.
  std::string a = pattern(5000, 5), b = pattern(555, 6), d = pattern(40000, 7);
  Input in(a, 3, {b, "", d});
  EXPECT_EQ(in.read_all(), a + b + d);
}

TEST(ArchiveInput, ShortResultOnlyAtTheTrueEndLeavesTheRestOfTheDestination) {
  Input in(pattern(300, 8), 0, {});
  std::vector<uint8_t> buffer(1024, 0xEE);
  EXPECT_EQ(in.input.fill_bytes(buffer.data(), 1024), 300);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), 300), pattern(300, 8));
  for (size_t i = 300; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
  EXPECT_EQ(in.input.fill_bytes(buffer.data(), 1024), 0);
  EXPECT_EQ(buffer[0], static_cast<uint8_t>(pattern(300, 8)[0]));
}

// Reads until the program ends; returns how. Nothing owning lives in the
// frames that the ending leaves.
std::optional<Ending> read_until_end(Input& in) {
  return catch_ending([&] {
    uint8_t buffer[1024];
    while (in.input.fill_bytes(buffer, sizeof buffer) == sizeof buffer) {
    }
  });
}

TEST(ArchiveInput, MissingVolumeAsksForTheNextDiskUntilQ) {
  Input in(pattern(2000, 9), 1, {});
  in.platform.files.erase("A:\\SETUP.001");
  in.platform.keys = {'x', 13, 0, 72, 'q'};
  auto ending = read_until_end(in);
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->kind, static_cast<int>(EndKind::exit));
  EXPECT_EQ(ending->code, 1);
  EXPECT_EQ(in.platform.out, kPrompt + kClear + kPrompt + kClear + "Quit...");
}

TEST(ArchiveInput, NextDiskKeysTakenCodeByCode) {
  struct Case {
    std::vector<int> keys;
    int prompts;
  };
  const Case cases[] = {
      {{'Q'}, 1},
      {{0, 81}, 1},       // a two-code key whose second code is "Q"
      {{0, 13, 'Q'}, 2},  // ... or Enter
      {{}, 1},            // end of input quits
      {{13, 13, 'a', -1}, 3},
  };
  for (const Case& c : cases) {
    Input in(pattern(10, 10), 5, {});
    in.platform.keys.assign(c.keys.begin(), c.keys.end());
    auto ending = read_until_end(in);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->code, 1);
    std::string expected;
    for (int i = 0; i < c.prompts; ++i) expected += kPrompt + kClear;
    EXPECT_EQ(in.platform.out, expected + "Quit...");
    EXPECT_TRUE(in.platform.keys.empty());
  }
}

TEST(ArchiveInput, LastVolumeAbove999IsDamage) {
  for (int16_t last : {1000, 32767}) {
    FakePlatform platform;
    platform.add_file("A:\\SETUP.EXE", "x");
    ArchiveFile archive;
    open_archive(archive, platform, "A:\\SETUP.EXE");
    archive.header.last_volume = last;
    ArchiveInput input;
    auto ending = catch_ending([&] { init_archive_input(input, archive); });
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->kind, static_cast<int>(EndKind::fatal_error));
    EXPECT_EQ(ending->code, 13);
    EXPECT_EQ(ending->message, "Self extracting archive is damaged");
  }
}

TEST(ArchiveInput, NegativeLastVolumeMeansOneFile) {
  Input in(pattern(3000, 11), -5, {pattern(100, 12)});
  EXPECT_EQ(in.read_all(), pattern(3000, 11));
}

TEST(ArchiveInput, ReadErrorEndsTheProgramWithItsNumber) {
  Input in(pattern(200000, 13), 0, {});
  in.platform.read_budget = 100000;
  auto ending = read_until_end(in);
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->kind, static_cast<int>(EndKind::fatal_error));
  EXPECT_EQ(ending->code, kErrDevice);
  EXPECT_EQ(ending->message, "Unable to read from file");
}

TEST(ArchiveInput, StagingAreaIsTakenOnTheFirstRequestOnly) {
  Input in(pattern(10, 14), 0, {});
  EXPECT_EQ(in.input.staging, nullptr);
  uint8_t buffer[4];
  in.input.fill_bytes(buffer, 4);
  uint8_t* staging = in.input.staging;
  EXPECT_NE(staging, nullptr);
  in.input.fill_bytes(buffer, 4);
  EXPECT_EQ(in.input.staging, staging);
}

TEST(ArchiveInput, GoldenSampleStreamRunsOnIntoItsTwoVolumes) {
  std::string dir = std::string(KX7_FIXTURES) + "/samples/07-two-volumes/";
  std::string own = read_file(dir + "archive.bin");
  std::string one = read_file(dir + "archive.001"), two = read_file(dir + "archive.002");
  FakePlatform platform;
  platform.add_file("archive.bin", own);
  platform.add_file("archive.001", one);
  platform.add_file("archive.002", two);
  ArchiveFile archive;
  open_archive(archive, platform, "archive.bin");
  ASSERT_TRUE(find_config_header(archive));
  EXPECT_EQ(archive.header.last_volume, 2);
  platform.seek_to(archive.archive_handle, archive.data_offset);
  ArchiveInput input;
  init_archive_input(input, archive);
  std::string all;
  uint8_t buffer[1024];
  for (uint16_t count = 1024; count == 1024;) {
    count = input.fill_bytes(buffer, 1024);
    all.append(reinterpret_cast<char*>(buffer), count);
  }
  release_archive_input(input);
  EXPECT_EQ(all, own.substr(archive.data_offset) + one + two);
  EXPECT_EQ(platform.out, "");
}

TEST(MakeVolumeName, ReplacesTheFinalComponentsExtensionOrAppendsOne) {
  struct Case {
    const char* path;
    int number;
    const char* name;
  };
  const Case cases[] = {
      {"A:\\SETUP.EXE", 1, "A:\\SETUP.001"},
      {"/media/disk/setup.exe", 2, "/media/disk/setup.002"},
      {"X.E", 1, "X.001"},
      {"x.toolong", 12, "x.012"},
      {"archive.bin", 999, "archive.999"},
      {"./setup", 1, "./setup.001"},
      {"dir.v1/setup", 1, "dir.v1/setup.001"},
      {"dir.v1/setup.", 7, "dir.v1/setup.007"},
      {"setup", 10, "setup.010"},
      {"dir/.profile", 1, "dir/.001"},
      {"a.b.c", 3, "a.b.003"},
  };
  for (const Case& c : cases) {
    char out[64];
    ASSERT_TRUE(make_volume_name(c.path, c.number, out, sizeof out)) << c.path;
    EXPECT_STREQ(out, c.name) << c.path;
  }
}

TEST(MakeVolumeName, RefusesNumbersOutsideThreeDigitsAndNamesThatDoNotFit) {
  char out[16];
  EXPECT_FALSE(make_volume_name("setup.exe", 1000, out, sizeof out));
  EXPECT_FALSE(make_volume_name("setup.exe", -1, out, sizeof out));
  EXPECT_TRUE(make_volume_name("setup.exe", 1, out, 10));  // "setup.001" + NUL
  EXPECT_FALSE(make_volume_name("setup.exe", 1, out, 9));
  EXPECT_FALSE(make_volume_name("abcdefghijklmnop", 1, out, sizeof out));
}

}  // namespace
}  // namespace kx7::testing
