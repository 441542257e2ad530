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

// The archive input's files over the fake, with a log of its reads ("read
// N: COUNT"), closes and opens ("open NAME", "open NAME failed") in the
// order they happen.
struct LoggingVolumes final : VolumeSource {
  explicit LoggingVolumes(Platform& platform) : volumes(platform) {}

  uint32_t read(int handle, uint8_t* buffer, uint32_t n) override {
    uint32_t count = volumes.read(handle, buffer, n);
    log.push_back("read " + std::to_string(n) + ": " + std::to_string(count));
    return count;
  }
  int open_volume(const char* host_path) override {
    int handle = volumes.open_volume(host_path);
    log.push_back(std::string("open ") + host_path + (handle < 0 ? " failed" : ""));
    return handle;
  }
  void close(int handle) override {
    volumes.close(handle);
    log.push_back("close");
  }
  void ask_next_disk() override { volumes.ask_next_disk(); }

  PlatformVolumes volumes;
  std::vector<std::string> log;
};

// The program's own file A:\SETUP.EXE holds `own` behind a prefix; the
// volume files are SETUP.001, SETUP.002, ...
struct Input {
  FakePlatform platform;
  LoggingVolumes logged{platform};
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
    init_archive_input(input, archive, logged);
  }

  // The log entries since the last call.
  std::vector<std::string> take_log() {
    std::vector<std::string> entries;
    entries.swap(logged.log);
    return entries;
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
  std::string stream = noise_bytes(100000, 1);
  Input in(stream, 0, {"volume one is not read"});
  EXPECT_EQ(in.read_all(), stream);
  EXPECT_EQ(in.platform.out, "");
  uint8_t buffer[16];
  EXPECT_EQ(in.input.fill_bytes(buffer, 16), 0);
}

TEST(ArchiveInput, StreamContinuesThroughTheVolumesWithoutASeam) {
  std::string a = noise_bytes(70000, 2), b = noise_bytes(65000, 3), c = noise_bytes(3000, 4);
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
  std::string a = noise_bytes(5000, 5), b = noise_bytes(555, 6), d = noise_bytes(40000, 7);
  Input in(a, 3, {b, "", d});
  EXPECT_EQ(in.read_all(), a + b + d);
}

TEST(ArchiveInput, ReadArchiveStepsOntoOneVolumePerCall) {
  const std::string a = noise_bytes(20000, 20), b = noise_bytes(20000, 21),
                    c = noise_bytes(30000, 22);
  Input in(a, 2, {b, c});
  std::vector<uint8_t> buffer(kArchiveReadSize);
  auto read = [&] {
    uint16_t count = read_archive(in.input, buffer.data(), kArchiveReadSize);
    return std::string(reinterpret_cast<char*>(buffer.data()), count);
  };
  // The short read of the program's file moves on to SETUP.001, which is
  // read once, although it too comes back short and SETUP.002 would hold more.
  EXPECT_EQ(read(), a + b);
  EXPECT_EQ(in.take_log(), (std::vector<std::string>{"read 63488: 20000", "close",
                                                     "open A:\\SETUP.001", "read 43488: 20000"}));
  EXPECT_EQ(read(), c);
  EXPECT_EQ(in.take_log(), (std::vector<std::string>{"read 63488: 0", "close", "open A:\\SETUP.002",
                                                     "read 63488: 30000"}));
  EXPECT_EQ(read(), "");  // the last volume has ended: no step
  EXPECT_EQ(in.take_log(), (std::vector<std::string>{"read 63488: 0"}));
}

TEST(ArchiveInput, RequestIsFilledAcrossVolumesSmallerThanItLacks) {
  // 300 bytes, an empty volume, 200 bytes: the first request needs four
  // files, each refill (a read of 63,488 behind what is held) one step.
  const std::string a = noise_bytes(300, 23), c = noise_bytes(200, 24), d = noise_bytes(2000, 25);
  const std::string all = a + c + d;
  Input in(a, 3, {"", c, d});
  uint8_t buffer[1024];
  ASSERT_EQ(in.input.fill_bytes(buffer, 1024), 1024);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 1024), all.substr(0, 1024));
  EXPECT_EQ(in.take_log(),
            (std::vector<std::string>{"read 63488: 300", "close", "open A:\\SETUP.001",
                                      "read 63188: 0",  // the first refill ends here
                                      "read 63488: 0", "close", "open A:\\SETUP.002",
                                      "read 63488: 200",  // the second
                                      "read 63488: 0", "close", "open A:\\SETUP.003",
                                      "read 63488: 2000"}));
  ASSERT_EQ(in.input.fill_bytes(buffer, 1024), 1024);  // from what is held
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 1024), all.substr(1024, 1024));
  EXPECT_TRUE(in.take_log().empty());
  // The true end: one read of the last volume, which has ended; short.
  ASSERT_EQ(in.input.fill_bytes(buffer, 1024), all.size() - 2048);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), all.size() - 2048), all.substr(2048));
  EXPECT_EQ(in.take_log(), (std::vector<std::string>{"read 63488: 0"}));
}

TEST(ArchiveInput, MissingVolumeIsAskedForOnlyWhenTheStreamReachesIt) {
  // The program's file and SETUP.001 hold 20,000 bytes each; SETUP.002 is
  // missing. The first refill reads both files, and the prompt comes with
  // the request that needs bytes behind them: the 40th of 1,024 bytes.
  Input in(noise_bytes(20000, 26), 2, {noise_bytes(20000, 27)});
  in.platform.keys = {'q'};
  int filled = 0;
  auto ending = catch_ending([&] {
    uint8_t buffer[1024];
    while (in.input.fill_bytes(buffer, sizeof buffer) == sizeof buffer) ++filled;
  });
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->code, 1);
  EXPECT_EQ(filled, 39);  // 39,936 bytes handed out before it
  EXPECT_EQ(in.platform.out, kPrompt + kClear + "Quit...");
}

TEST(ArchiveInput, ShortResultOnlyAtTheTrueEndLeavesTheRestOfTheDestination) {
  Input in(noise_bytes(300, 8), 0, {});
  std::vector<uint8_t> buffer(1024, 0xEE);
  EXPECT_EQ(in.input.fill_bytes(buffer.data(), 1024), 300);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), 300), noise_bytes(300, 8));
  for (size_t i = 300; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
  EXPECT_EQ(in.input.fill_bytes(buffer.data(), 1024), 0);
  EXPECT_EQ(buffer[0], static_cast<uint8_t>(noise_bytes(300, 8)[0]));
}

// Reads until the program ends; returns how. Nothing owning lives in the
// frames that the ending leaves.
std::optional<Ending> read_until_end(ArchiveInput& input) {
  return catch_ending([&] {
    uint8_t buffer[1024];
    while (input.fill_bytes(buffer, sizeof buffer) == sizeof buffer) {
    }
  });
}

TEST(ArchiveInput, MissingVolumeAsksForTheNextDiskUntilQ) {
  Input in(noise_bytes(2000, 9), 1, {});
  in.platform.files.erase("A:\\SETUP.001");
  in.platform.keys = {'x', 13, 0, 72, 'q'};
  auto ending = read_until_end(in.input);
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
    Input in(noise_bytes(10, 10), 5, {});
    in.platform.keys.assign(c.keys.begin(), c.keys.end());
    auto ending = read_until_end(in.input);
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
    PlatformVolumes volumes(platform);
    ArchiveInput input;
    auto ending = catch_ending([&] { init_archive_input(input, archive, volumes); });
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->kind, static_cast<int>(EndKind::fatal_error));
    EXPECT_EQ(ending->code, 13);
    EXPECT_EQ(ending->message, "Self extracting archive is damaged");
  }
}

TEST(ArchiveInput, NegativeLastVolumeMeansOneFile) {
  Input in(noise_bytes(3000, 11), -5, {noise_bytes(100, 12)});
  EXPECT_EQ(in.read_all(), noise_bytes(3000, 11));
}

TEST(ArchiveInput, ReadErrorEndsTheProgramWithItsNumber) {
  Input in(noise_bytes(200000, 13), 0, {});
  in.platform.read_budget = 100000;
  auto ending = read_until_end(in.input);
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->kind, static_cast<int>(EndKind::fatal_error));
  EXPECT_EQ(ending->code, kErrDevice);
  EXPECT_EQ(ending->message, "Unable to read from file");
}

TEST(ArchiveInput, StagingAreaIsTakenOnTheFirstRequestOnly) {
  Input in(noise_bytes(10, 14), 0, {});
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
  PlatformVolumes volumes(platform);
  ArchiveInput input;
  init_archive_input(input, archive, volumes);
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

// The files on one platform and the console on another, as the decoding
// thread has them: reads, opens and the read error's number come from the
// first, the next-disk prompt and its keys from the second.
struct SplitInput {
  FakePlatform files, console;
  PlatformVolumes volumes{files, console};
  ArchiveFile archive;
  ArchiveInput input;

  SplitInput(const std::string& own, int16_t last_volume) {
    files.add_file("A:\\SETUP.EXE", std::string(kPrefix, 'p') + own);
    open_archive(archive, files, "A:\\SETUP.EXE");
    archive.header.last_volume = last_volume;
    files.seek_to(archive.archive_handle, kPrefix);
    init_archive_input(input, archive, volumes);
  }
  ~SplitInput() { release_archive_input(input); }
};

TEST(PlatformVolumes, NextDiskPromptGoesToTheConsoleAlone) {
  SplitInput in(noise_bytes(2000, 30), 1);
  in.console.keys = {13, 'q'};
  in.files.keys = {13, 13, 13};  // never read
  auto ending = read_until_end(in.input);
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->code, 1);
  EXPECT_EQ(in.console.out, kPrompt + kClear + kPrompt + kClear + "Quit...");
  EXPECT_EQ(in.files.out, "");
  EXPECT_EQ(in.files.keys.size(), 3u);
}

TEST(PlatformVolumes, ReadErrorEndsWithTheFilePlatformsNumber) {
  SplitInput in(noise_bytes(200000, 31), 0);
  in.files.read_budget = 100000;
  in.console.error_number = kErrAccessDenied;  // a file write's, say
  auto ending = read_until_end(in.input);
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->kind, static_cast<int>(EndKind::fatal_error));
  EXPECT_EQ(ending->code, kErrDevice);
  EXPECT_EQ(ending->message, "Unable to read from file");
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
