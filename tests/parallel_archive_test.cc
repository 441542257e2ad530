// Decoding an archive in parts, as users meet it: the writer's block index
// in a real archive file, its stream decoded through the file by several
// threads into the same runs as the one-thread decoder, and the tool (and
// the self-extractor) on four processors against one, byte for byte.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "container/parallel_stream.h"
#include "tests/support/archive_builder.h"
#include "tests/support/recording_decode.h"
#include "tools/encoder_coder.h"
#include "writer/archive_writer.h"
#include "writer/tree_walk.h"

namespace kx7 {
namespace {

using testing::ProcessRecipe;
using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

// Text-like lines, runs of zeros and noise in stretches, with stretches
// repeated from far back: parts reach into the ones before them.
std::string mixed_bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  const char* const kWords[] = {"the ", "part ", "window ", "block ", "index ", "\n"};
  std::string data;
  while (data.size() < n) {
    const uint32_t kind = random() % 4;
    const size_t stretch = 2000 + random() % 30000;
    if (kind == 0) {
      for (size_t i = 0; i < stretch / 5; ++i) data += kWords[random() % 6];
    } else if (kind == 1) {
      data.append(stretch, '\0');
    } else if (kind == 2 && data.size() > 70000) {
      const size_t from = data.size() - 1 - random() % 65000;
      data += data.substr(from, stretch);
    } else {
      data += testing::noise_bytes(stretch / 8, random());
    }
  }
  data.resize(n);
  return data;
}

struct IndexedArchive {
  TempDir dir;
  std::string path;
  std::string data;
  WriteResult result;
};

// An archive of one member of `size` bytes.
void write_indexed(IndexedArchive& a, size_t size) {
  a.data = mixed_bytes(size, 3);
  write_file(a.dir.file("member.bin"), a.data);
  CollectOptions collect;
  const std::vector<MemberEntry> members =
      collect_members({a.dir.file("member.bin")}, collect, [](const std::string&) {});
  a.path = a.dir.file("a.sfx");
  a.result = write_archive(a.path, read_file(KX7_SFX_PATH), "", members, {}, encoder_coder({1, 1}));
}

IndexedArchive& shared_archive() {
  static IndexedArchive* archive = [] {
    auto* a = new IndexedArchive;
    write_indexed(*a, 11u << 20);
    return a;
  }();
  return *archive;
}

TEST(ParallelArchive, DecodesThroughTheFileIntoTheOneThreadRuns) {
  IndexedArchive& a = shared_archive();
  ArchiveParts parts(a.path.c_str(), a.result.data_offset, 0);
  ASSERT_TRUE(parts.indexed());
  EXPECT_EQ(parts.index.count, 2u);  // at 4 MiB and 8 MiB of 11 MiB and a header
  const std::string file = read_file(a.path);
  const std::vector<uint8_t> stream(file.begin() + a.result.data_offset, file.end());
  const testing::DecodeRecord reference = testing::record_decode(stream);
  ASSERT_FALSE(reference.ended);
  for (unsigned threads = 1; threads <= 4; ++threads) {
    testing::RecordingConsumer consumer;
    decode_parallel(parts.access, parts.index, threads, consumer, kOutputLimit);
    EXPECT_TRUE(consumer.runs == reference.runs) << threads << " threads";
  }
}

TEST(ParallelArchive, SmallArchivesCarryNoIndex) {
  IndexedArchive a;
  write_indexed(a, 1u << 20);
  EXPECT_FALSE(ArchiveParts(a.path.c_str(), a.result.data_offset, 0).indexed());
}

// The first n processors this test may use, as taskset takes them; empty
// when it has fewer.
std::string first_processors(unsigned n) {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return "";
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE && n > 0; ++cpu) {
    if (!CPU_ISSET(cpu, &cpus)) continue;
    list += (list.empty() ? "" : ",") + std::to_string(cpu);
    --n;
  }
  return n == 0 ? list : "";
}

// The program on the first n processors through taskset.
ProcessResult run_on(unsigned processors, std::vector<std::string> argv, const std::string& cwd) {
  ProcessRecipe recipe;
  recipe.program = "/usr/bin/taskset";
  recipe.argv = {"taskset", "-c", first_processors(processors)};
  recipe.argv.insert(recipe.argv.end(), argv.begin(), argv.end());
  recipe.env = {"LC_ALL=C", "TZ=UTC", "PATH=/usr/bin:/bin"};
  recipe.cwd = cwd;
  return run_process(recipe);
}

bool four_processors() {
  return !first_processors(4).empty() && access("/usr/bin/taskset", X_OK) == 0;
}

// A byte of the stream changed in a part decoded ahead (the decoding
// threads give it up) or in the one the program's side decodes: the ending
// is carried through the ring of many slots to the same place, with the
// same lines before it and the same bytes left behind.
TEST(ParallelArchive, DamageEndsTheArchiveOnFourProcessorsAsOnOne) {
  if (!four_processors()) GTEST_SKIP() << "needs four processors and taskset";
  IndexedArchive& a = shared_archive();
  const std::string sound = read_file(a.path);
  for (const double where : {0.3, 0.55, 0.8}) {
    std::string damaged = sound;
    damaged[a.result.data_offset + static_cast<size_t>(a.result.stream_size * where)] ^= 0x5a;
    const std::string path = a.dir.file("damaged.sfx");
    write_file(path, damaged);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    ProcessResult results[2];
    std::string written[2];
    for (int k = 0; k < 2; ++k) {
      const std::string cwd = a.dir.file("damaged" + std::to_string(k));
      std::filesystem::remove_all(cwd);
      ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
      results[k] = run_on(k == 0 ? 4 : 1, {path, "out"}, cwd);
      if (std::filesystem::exists(cwd + "/out/member.bin")) {
        written[k] = read_file(cwd + "/out/member.bin");
      }
    }
    EXPECT_NE(results[0].exit_code, 0) << where;
    EXPECT_EQ(results[0].exit_code, results[1].exit_code) << where;
    EXPECT_EQ(results[0].out, results[1].out) << where;
    EXPECT_EQ(results[0].err, results[1].err) << where;
    EXPECT_TRUE(written[0] == written[1])
        << where << ": " << written[0].size() << " bytes against " << written[1].size();
  }
}

#ifdef KX7_TOOL_PATH
TEST(ParallelArchive, TheToolAndTheArchiveShowAndWriteTheSameOnFourProcessorsAsOnOne) {
  if (!four_processors()) GTEST_SKIP() << "needs four processors and taskset";
  IndexedArchive& a = shared_archive();
  const std::vector<std::vector<std::string>> commands = {
      {KX7_TOOL_PATH, "test", a.path},
      {KX7_TOOL_PATH, "extract", a.path, "--target", "out"},
      {a.path, "--check"},
      {a.path, "out"}};
  for (const std::vector<std::string>& command : commands) {
    ProcessResult results[2];
    std::string written[2];
    for (int k = 0; k < 2; ++k) {
      const std::string cwd = a.dir.file("run" + std::to_string(k));
      std::filesystem::remove_all(cwd);
      ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
      results[k] = run_on(k == 0 ? 4 : 1, command, cwd);
      if (std::filesystem::exists(cwd + "/out")) {
        for (const auto& entry : std::filesystem::directory_iterator(cwd + "/out")) {
          written[k] += read_file(entry.path().string());
        }
      }
    }
    const std::string what = command[0] + " " + command[1];
    EXPECT_EQ(results[0].exit_code, 0) << what << results[0].err;
    EXPECT_EQ(results[0].exit_code, results[1].exit_code) << what;
    EXPECT_EQ(results[0].out, results[1].out) << what;
    EXPECT_EQ(results[0].err, results[1].err) << what;
    EXPECT_TRUE(written[0] == written[1]) << what;
    if (command.back() == "out") {
      EXPECT_TRUE(written[0] == a.data);
    }
  }
}
#endif

}  // namespace
}  // namespace kx7
