// The self-extractor decodes on a second thread when it has a processor of
// its own, and on its own thread when pinned to one. Both runs of the same
// archive must look the same from outside: output in the same order (the
// next-disk prompt, the overwrite question and the damage message where one
// thread puts them), the same exit code and the same files.
#include "frontend/background_decoding.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "container/archive_input.h"
#include "decoder/decode_stream.h"
#include "tests/support/archive_builder.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sfx_runs.h"

namespace kx7::testing {
namespace {

namespace fs = std::filesystem;

std::string varied_bytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>("abcdefgh \n"[random() % 10]);
  return s;
}

// Many members of mixed sizes, so that runs of small files and large ones
// alternate.
std::vector<MemberRecipe> mixed_members() {
  std::vector<MemberRecipe> members;
  for (unsigned i = 0; i < 60; ++i) {
    size_t size = i % 7 == 3 ? 250000 + 997 * i : (i * 131) % 1500;
    MemberRecipe m{"DIR" + std::to_string(i % 3) + "\\F" + std::to_string(i) + ".DAT",
                   varied_bytes(size, i)};
    members.push_back(m);
  }
  return members;
}

struct Scenario {
  const char* what;
  int missing_volume;  // 0: all present
  std::string stdin_bytes;
  size_t cut_at;              // the compressed stream ends there; 0: whole
  std::vector<int> existing;  // members already at the destination
};

// The archive behind the real program, cut into volumes of 60,000 bytes
// (about 40 for the mixed members, whose 2.3 MB fill the worker's ring
// several times over).
struct VolumeSet {
  TempDir dir;
  std::string archive = dir.file("setup");

  VolumeSet(const Scenario& s, const std::vector<MemberRecipe>& members) {
    std::string stream = compressed(members);
    if (s.cut_at != 0) stream.resize(s.cut_at);
    constexpr size_t kVolume = 60000;
    const int volumes = static_cast<int>((stream.size() - 1) / kVolume);
    ArchiveRecipe recipe;
    recipe.image = read_file(KX7_SFX_PATH);
    recipe.stream = stream.substr(0, kVolume);
    recipe.last_volume = static_cast<int16_t>(volumes);
    recipe.file_count = static_cast<uint32_t>(members.size());
    write_file(archive, make_archive(recipe), 0755);
    for (int v = 1; v <= volumes; ++v) {
      if (v == s.missing_volume) continue;
      char name[16];
      std::snprintf(name, sizeof name, ".%03d", v);
      write_file(archive + name, stream.substr(v * kVolume, kVolume));
    }
  }
};

// The first processor this process may run on (not always number 0).
int first_processor() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &cpus)) return c;
    }
  }
  return 0;
}

struct Outcome {
  ProcessResult result;
  std::map<std::string, std::string> files;
};

Outcome run(const Scenario& s, const std::vector<MemberRecipe>& members, bool pinned) {
  VolumeSet set(s, members);
  const std::string out = set.dir.file("out");
  fs::create_directory(out);
  for (int i : s.existing) {
    fs::create_directories(out + "/DIR" + std::to_string(i % 3));
    write_file(out + "/DIR" + std::to_string(i % 3) + "/F" + std::to_string(i) + ".DAT", "old");
  }
  ProcessRecipe recipe;
  recipe.program = pinned ? "/usr/bin/taskset" : set.archive;
  if (pinned) recipe.argv = {"taskset", "-c", std::to_string(first_processor())};
  recipe.argv.push_back(set.archive);
  recipe.argv.push_back(".");
  recipe.env = {"LC_ALL=C", "TZ=UTC", "PATH=/usr/bin:/bin"};
  recipe.stdin_bytes = s.stdin_bytes;
  recipe.cwd = out;
  recipe.timeout_ms = 20000;
  Outcome o{run_process(recipe), {}};
  for (const std::string& entry : list_tree(out)) {
    o.files[entry] = entry.back() == '/' ? "" : read_file(out + "/" + entry);
  }
  return o;
}

bool has_two_processors() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) >= 2;
}

TEST(BackgroundDecoding, LooksLikeDecodingOnOneThread) {
  if (!has_two_processors()) GTEST_SKIP() << "one processor: the program never starts a thread";
  if (!fs::exists("/usr/bin/taskset")) GTEST_SKIP() << "needs taskset to pin the program";
  const std::vector<MemberRecipe> members = mixed_members();
  const Scenario scenarios[] = {
      {"all volumes there", 0, "", 0, {}},
      {"a volume missing, input ended at the prompt", 12, "", 0, {}},
      {"a volume missing, answered until input ended", 25, "x\r\r", 0, {}},
      {"stream cut half way: damage", 0, "", 500001, {}},
      {"overwrite questions between volumes", 0, "YNyn", 0, {2, 20, 44, 58}},
      {"overwrite questions, then a missing volume", 31, "nA\r", 0, {1, 30, 59}},
  };
  for (const Scenario& s : scenarios) {
    Outcome threaded = run(s, members, false);
    Outcome pinned = run(s, members, true);
    ASSERT_FALSE(threaded.result.timed_out || pinned.result.timed_out) << s.what;
    EXPECT_EQ(threaded.result.exit_code, pinned.result.exit_code) << s.what;
    EXPECT_EQ(threaded.result.out, pinned.result.out) << s.what;
    EXPECT_EQ(threaded.result.err, pinned.result.err) << s.what;
    EXPECT_EQ(threaded.files, pinned.files) << s.what;
    EXPECT_GT(pinned.files.size(), 3u) << s.what;  // the runs got somewhere
  }
}

// In the same process, over in-memory platforms: the runs, the console
// between them and the ending, with the decoder on a worker and without.
// Each run the consumer receives is marked in the console's output, so the
// next-disk prompts show where they fell among the runs.
struct MarkingConsumer final : ChunkConsumer {
  FakePlatform& console;
  std::chrono::microseconds delay;  // per run
  std::string data;
  MarkingConsumer(FakePlatform& c, std::chrono::microseconds d) : console(c), delay(d) {}
  void consume_chunk(const uint8_t* bytes, uint16_t count) override {
    if (delay.count() != 0) std::this_thread::sleep_for(delay);
    data.append(reinterpret_cast<const char*>(bytes), count);
    // Appended piece by piece: "[" + std::string makes g++ 12 at -O3 warn.
    console.out += '[';
    console.out += std::to_string(count);
    console.out += ']';
  }
};

struct InProcessRun {
  std::string out;
  std::string data;
  std::optional<Ending> ending;
};

// The stream on SETUP.EXE behind 100 bytes, then volumes of 150,000 bytes.
void add_volumes(FakePlatform& files, const std::string& stream, int missing) {
  constexpr size_t kVolume = 150000;
  files.add_file("A:\\SETUP.EXE", std::string(100, 'p') + stream.substr(0, kVolume));
  for (int v = 1; v * kVolume < stream.size(); ++v) {
    char name[32];
    std::snprintf(name, sizeof name, "A:\\SETUP.%03d", v);
    if (v != missing) files.add_file(name, stream.substr(v * kVolume, kVolume));
  }
}

InProcessRun decode_in_process(const std::string& stream, int missing, std::deque<int> keys,
                               bool worker, std::chrono::microseconds delay) {
  FakePlatform console, separate_files;
  FakePlatform& files = worker ? separate_files : console;
  add_volumes(files, stream, missing);
  console.keys = keys;
  ArchiveFile archive;
  open_archive(archive, files, "A:\\SETUP.EXE");
  archive.header.last_volume = static_cast<int16_t>((stream.size() - 1) / 150000);
  files.seek_to(archive.archive_handle, 100);
  archive.platform = &console;
  MarkingConsumer consumer(console, delay);
  InProcessRun run;
  run.ending = catch_ending([&] {
    if (worker) {
      EXPECT_TRUE(decode_in_background(archive, files, consumer, 1000000000));
    } else {
      PlatformVolumes volumes(console);
      ArchiveInput input;
      init_archive_input(input, archive, volumes);
      decode_stream(input, consumer, 1000000000);
      release_archive_input(input);
    }
  });
  run.out = console.out;
  run.data = consumer.data;
  return run;
}

TEST(BackgroundDecoding, SameRunsPromptsAndEndingsInProcess) {
  if (!has_two_processors()) GTEST_SKIP() << "one processor: no worker is started";
  std::string data = varied_bytes(3000000, 7);
  std::string stream = string_of(literal_stream(bytes_of(data)));
  struct Case {
    const char* what;
    std::string stream;
    int missing;
    std::deque<int> keys;
  };
  const Case cases[] = {
      {"volumes all there", stream, 0, {}},
      {"a volume missing: prompts, then Q", stream, 2, {'x', 13, 'q'}},
      {"a volume missing, input ended", stream, 1, {}},
      {"the stream cut short: damage", stream.substr(0, stream.size() / 2), 0, {}},
  };
  // A consumer slower than the decoder, so that the worker meets a full
  // ring, and one without delay, which waits for the worker: a volume holds
  // fewer halves than the ring's wake-up batch, so the worker's wait before
  // each prompt must also wake the waiting program's thread.
  for (const auto delay : {std::chrono::microseconds(200), std::chrono::microseconds(0)}) {
    for (const Case& c : cases) {
      InProcessRun one = decode_in_process(c.stream, c.missing, c.keys, false, delay);
      InProcessRun two = decode_in_process(c.stream, c.missing, c.keys, true, delay);
      EXPECT_EQ(c.missing != 0, contains(one.out, "(next disk)")) << c.what;
      EXPECT_EQ(c.missing != 0 || c.stream.size() < stream.size(), one.ending.has_value())
          << c.what;
      EXPECT_EQ(two.out, one.out) << c.what;
      EXPECT_TRUE(two.data == one.data) << c.what;  // megabytes: no diff printed
      ASSERT_EQ(two.ending.has_value(), one.ending.has_value()) << c.what;
      if (one.ending) {
        EXPECT_EQ(two.ending->kind, one.ending->kind) << c.what;
        EXPECT_EQ(two.ending->code, one.ending->code) << c.what;
        EXPECT_EQ(two.ending->message, one.ending->message) << c.what;
      }
    }
  }
  EXPECT_TRUE(decode_in_process(stream, 0, {}, true, std::chrono::microseconds(0)).data == data);
}

}  // namespace
}  // namespace kx7::testing
