// Archives with an extension record, made by the writer over real trees and
// run as the programs they are: modes, links, UTF-8 names and times come
// back; the member stream is what a record-less archive holds; a strong
// checksum catches what XOR-16 misses; a damaged record stops everything.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "container/config_header.h"
#include "container/extension_record.h"
#include "container/record_members.h"
#include "tests/support/archive_builder.h"
#include "tests/support/sfx_runs.h"
#include "tests/tool_process.h"
#include "tools/encoder_coder.h"
#include "writer/archive_writer.h"
#include "writer/tree_walk.h"

#ifdef KX7_TOOL_PATH

namespace kx7 {
namespace {

using testing::ProcessRecipe;
using testing::ProcessResult;
using testing::put_file;
using testing::read_file;
using testing::run_process;
using testing::TempDir;

const std::string& sfx_image() {
  static const std::string image = read_file(KX7_SFX_PATH);
  return image;
}

std::vector<MemberEntry> members_of(const std::string& path, bool extended) {
  CollectOptions options;
  options.extended = extended;
  return collect_members({path}, options, [](const std::string&) {});
}

WriteResult write(const std::string& archive, const std::vector<MemberEntry>& members,
                  WriteOptions options = {}) {
  return write_archive(archive, sfx_image(), "", members, options, encoder_coder({6, 1}));
}

ProcessResult run_archive(const std::string& archive, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& input = "") {
  return testing::run_archive(archive, args, cwd, input, "C.UTF-8");
}

// What `find ROOT -printf '%P %m %l\n'` shows, sorted: every entry's path,
// mode and link target.
std::vector<std::string> entries_of(const std::string& root) {
  ProcessRecipe recipe;
  recipe.program = "/usr/bin/find";
  recipe.argv = {"find", root, "-mindepth", "1", "-printf", "%P %m %l\\n"};
  recipe.env = {"LC_ALL=C"};
  const ProcessResult r = run_process(recipe);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < r.out.size()) {
    const size_t end = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// `diff -r` of two trees; "" when they are the same.
std::string differences(const std::string& a, const std::string& b) {
  ProcessRecipe recipe;
  recipe.program = "/usr/bin/diff";
  recipe.argv = {"diff", "-r", "--no-dereference", a, b};
  recipe.env = {"LC_ALL=C"};
  const ProcessResult r = run_process(recipe);
  return r.exit_code == 0 ? "" : r.out + r.err;
}

time_t mtime_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

void make_link(const std::string& target, const std::string& path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

// A small program with its scripts, data and links, in every case the
// record has to carry.
void plant_tree(const std::string& root) {
  put_file(root + "/bin/run.sh", "#!/bin/sh\necho run\n", 0755);
  put_file(root + "/bin/tool", std::string(5000, 't'), 0700);
  put_file(root + "/share/readme.txt", "read me\n", 0644);
  put_file(root + "/share/frozen.txt", "frozen\n", 0444);
  put_file(root + "/share/empty", "", 0644);
  put_file(root + "/share/\xE6\x97\xA5\xE6\x9C\xAC.txt", "nihon\n");  // 日本.txt
  put_file(root + "/share/\xE6\x97\xA5.txt", "hi\n");                 // 日.txt: stand-in _.txt
  put_file(root + "/share/\xE6\x9C\xAC.txt", "moto\n");               // 本.txt: stand-in _.txt too
  put_file(root + "/share/_.txt", "underscore\n");                    // the stand-in's own name
  put_file(root + "/share/caf\xC3\xA9.txt", "cp437 has it\n");        // café.txt
  make_link("share/readme.txt", root + "/README");
  make_link("../share", root + "/bin/share");
  make_link("missing-file", root + "/dangling");
  std::filesystem::create_directories(root + "/links/only");  // a folder of links alone
  make_link("../../share/readme.txt", root + "/links/only/readme");
  make_link("../../../outside", root + "/share/outside");
  make_link("/etc/passwd", root + "/share/absolute");
  for (const char* name : {"bin/run.sh", "share/readme.txt", "share/empty", "share/_.txt"}) {
    testing::stamp(root + "/" + name, 1234567891);
  }
}

TEST(RecordArchive, TreeComesBackWithModesLinksNamesAndTimes) {
  TempDir dir;
  const std::string tree = dir.file("pkg");
  plant_tree(tree);
  const std::vector<MemberEntry> members = members_of(tree, true);
  write(dir.file("a.sfx"), members);
  const ProcessResult r = run_archive(dir.file("a.sfx"), {"--target", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Skipping pkg\\share\\outside (the link leads outside)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Skipping pkg\\share\\absolute (the link leads outside)\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Linking pkg\\README OK   \n"), std::string::npos);

  // Everything but the two links that lead outside, as it was.
  std::filesystem::remove(tree + "/share/outside");
  std::filesystem::remove(tree + "/share/absolute");
  EXPECT_EQ(entries_of(dir.file("out/pkg")), entries_of(tree));
  EXPECT_EQ(differences(tree, dir.file("out/pkg")), "");
  EXPECT_EQ(mtime_of(dir.file("out/pkg/bin/run.sh")), 1234567891);
  EXPECT_EQ(mtime_of(dir.file("out/pkg/share/_.txt")), 1234567891);
}

// The member stream is the one a record-less archive of the same members
// holds, byte for byte; an extractor that ignores the record gets the
// stand-in names and an empty file for each link.
TEST(RecordArchive, TheStreamIsThePlainArchivesStream) {
  TempDir dir;
  plant_tree(dir.file("pkg"));
  const std::vector<MemberEntry> members = members_of(dir.file("pkg"), true);
  WriteOptions plain;
  plain.plain = true;
  const WriteResult with = write(dir.file("with.sfx"), members);
  const WriteResult without = write(dir.file("without.sfx"), members, plain);
  EXPECT_GT(with.record_size, 0u);
  EXPECT_EQ(without.record_size, 0u);
  const std::string a = read_file(dir.file("with.sfx"));
  const std::string b = read_file(dir.file("without.sfx"));
  EXPECT_EQ(a.substr(with.data_offset), b.substr(without.data_offset));
  EXPECT_EQ(a.substr(with.header_offset, kConfigHeaderSize),
            b.substr(without.header_offset, kConfigHeaderSize));
  EXPECT_EQ(b.substr(0, sfx_image().size()), sfx_image());

  const ProcessResult r = run_archive(dir.file("without.sfx"), {"--target", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // 日.txt, then 本.txt, in byte order of their host names.
  EXPECT_EQ(read_file(dir.file("out/pkg/share/_~2.txt")), "hi\n");
  EXPECT_EQ(read_file(dir.file("out/pkg/share/_~3.txt")), "moto\n");
  EXPECT_EQ(read_file(dir.file("out/pkg/README")), "");
}

// Two equal flips in even-offset bytes keep the XOR-16 check value: only the
// strong checksum sees them.
TEST(RecordArchive, StrongChecksumCatchesWhatXorMisses) {
  TempDir dir;
  std::string data = testing::random_bytes(3000, 5);
  put_file(dir.file("a/0first.txt"), "first\n");
  put_file(dir.file("a/data.bin"), data);
  const WriteResult sound = write(dir.file("good.sfx"), members_of(dir.file("a"), true));
  data[100] ^= 0x10;
  data[202] ^= 0x10;
  put_file(dir.file("a/data.bin"), data);
  const WriteResult flipped = write(dir.file("flipped.sfx"), members_of(dir.file("a"), true));
  // The good archive's front (its record) with the flipped stream behind.
  const std::string bad = read_file(dir.file("good.sfx")).substr(0, sound.data_offset) +
                          read_file(dir.file("flipped.sfx")).substr(flipped.data_offset);
  put_file(dir.file("bad.sfx"), bad, 0755);

  const ProcessResult r = run_archive(dir.file("bad.sfx"), {"--target", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 13);
  EXPECT_EQ(r.err, "\nFATAL ERROR: Self extracting archive is damaged\n");
  EXPECT_NE(r.out.find("Extracting a\\data.bin "), std::string::npos);
  EXPECT_NE(r.out.find("Extracting a\\0first.txt OK   \n"), std::string::npos);
  // Without the record the member passes its XOR-16 check.
  const ProcessResult p = run_archive(dir.file("flipped.sfx"), {"--target", "p"}, dir.path());
  EXPECT_EQ(p.exit_code, 0) << p.err;
}

TEST(RecordArchive, DamagedRecordStopsBeforeAnythingIsWritten) {
  TempDir dir;
  put_file(dir.file("a/one.txt"), "one\n");
  put_file(dir.file("a/two.txt"), "two\n");
  const WriteResult result = write(dir.file("a.sfx"), members_of(dir.file("a"), true));
  const std::string good = read_file(dir.file("a.sfx"));
  const size_t footer = result.header_offset - kRecordFooterSize;
  struct Case {
    const char* what;
    size_t at;
  };
  const Case cases[] = {
      {"the record's first byte", footer - result.record_size + kRecordFooterSize},
      {"a byte inside it", footer - 40},
      {"its length", footer + kRecordFooterMagicSize},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    bad[c.at] = static_cast<char>(bad[c.at] == '1' ? '2' : bad[c.at] ^ 0x01);
    put_file(dir.file("bad.sfx"), bad, 0755);
    std::filesystem::remove_all(dir.file("out"));
    const ProcessResult r = run_archive(dir.file("bad.sfx"), {"--target", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 13) << c.what;
    EXPECT_EQ(r.err, "\nFATAL ERROR: Self extracting archive is damaged\n") << c.what;
    EXPECT_EQ(r.out.find("Extracting a"), std::string::npos) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/a"))) << c.what;
  }
}

// The record is in the program file: it is read and checked before the
// first volume is asked for, also while the later volumes are missing.
TEST(RecordArchive, VolumesMissingAtTheStartDoNotHideTheRecord) {
  TempDir dir;
  put_file(dir.file("a/first.sh"), "#!/bin/sh\n", 0750);
  put_file(dir.file("a/last.bin"), testing::random_bytes(20000, 3));
  WriteOptions options;
  options.volume_size = 4096;
  const WriteResult result = write(dir.file("a.sfx"), members_of(dir.file("a"), true), options);
  ASSERT_GE(result.volumes, 2);
  for (int k = 1; k <= result.volumes; ++k) std::filesystem::remove(result.files[k]);
  const ProcessResult sound = run_archive(dir.file("a.sfx"), {"--target", "out"}, dir.path(), "Q");
  EXPECT_EQ(sound.exit_code, 1) << sound.err;
  EXPECT_NE(sound.out.find("Insert next disk"), std::string::npos) << sound.out;

  std::string bad = read_file(dir.file("a.sfx"));
  bad[result.header_offset - kRecordFooterSize - 40] ^= 0x01;
  put_file(dir.file("a.sfx"), bad, 0755);
  const ProcessResult damaged =
      run_archive(dir.file("a.sfx"), {"--target", "out"}, dir.path(), "Q");
  EXPECT_EQ(damaged.exit_code, 13);
  EXPECT_EQ(damaged.out.find("Insert next disk"), std::string::npos) << damaged.out;
}

// kx7 list shows what the record adds; kx7 test checks its checksums;
// kx7 info names its sections.
TEST(RecordArchive, TheToolShowsAndChecksTheRecord) {
  TempDir dir;
  put_file(dir.file("p/run.sh"), "#!/bin/sh\n", 0755);
  put_file(dir.file("p/\xE6\x97\xA5.txt"), "hi\n");  // 日.txt
  put_file(dir.file("p/plain.txt"), "plain\n");
  make_link("plain.txt", dir.file("p/link"));
  write(dir.file("a.sfx"), members_of(dir.file("p"), true));
  const ProcessResult list = testing::run_tool({"list", "a.sfx"}, dir.path(), "C.UTF-8");
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("  ---a  p/_.txt  (stand-in for p/\xE6\x97\xA5.txt)\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("  ---a  p/link  0777 -> plain.txt\n"), std::string::npos);
  EXPECT_NE(list.out.find("  ---a  p/run.sh  0755\n"), std::string::npos);
  EXPECT_NE(list.out.find("  ---a  p/plain.txt\n"), std::string::npos);
  const ProcessResult info = testing::run_tool({"info", "a.sfx"}, dir.path());
  EXPECT_NE(info.out.find("  1 members: "), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  2 stream digest: 32 bytes\n"), std::string::npos);
  EXPECT_EQ(testing::run_tool({"test", "a.sfx"}, dir.path()).exit_code, 0);

  // A changed byte in the stream's last block that the decoder passes over
  // is still the stream's damage.
  std::string bytes = read_file(dir.file("a.sfx"));
  bytes += "x";
  put_file(dir.file("longer.sfx"), bytes, 0755);
  const ProcessResult longer = testing::run_tool({"test", "longer.sfx"}, dir.path());
  EXPECT_EQ(longer.exit_code, 13);
  EXPECT_EQ(longer.err,
            "kx7: longer.sfx: the compressed stream is damaged (its BLAKE2b checksum does not "
            "match)\n");
}

// The tool (or `program`) on the first n processors (taskset); exit code -1
// when there are fewer.
ProcessResult tool_on(unsigned processors, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& program = KX7_TOOL_PATH) {
  cpu_set_t cpus;
  std::string list;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE && processors > 0; ++cpu) {
      if (!CPU_ISSET(cpu, &cpus)) continue;
      list += (list.empty() ? "" : ",") + std::to_string(cpu);
      --processors;
    }
  }
  ProcessRecipe recipe;
  recipe.program = "/usr/bin/taskset";
  recipe.argv = {"taskset", "-c", list, program};
  recipe.argv.insert(recipe.argv.end(), args.begin(), args.end());
  recipe.env = {"LC_ALL=C", "TZ=UTC", "PATH=/usr/bin:/bin"};
  recipe.cwd = cwd;
  ProcessResult r = run_process(recipe);
  if (processors != 0) r.exit_code = -1;
  return r;
}

// Members' digests are judged beside the decoding (on two processors by one
// hasher, on four by two), while later members are decoded already. The
// lines, the first failure and the failure inside a later member stay as
// on one processor, which hashes each member itself: more members than are
// judged at once, one longer than a hasher's chunks, two members that only
// BLAKE2b finds damaged.
TEST(RecordArchive, StrongChecksumVerdictsComeInStreamOrderOnAnyProcessorCount) {
  if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "needs taskset";
  TempDir dir;
  auto name_of = [](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "a/f%04d.txt", i);
    return std::string(name);
  };
  std::vector<std::string> files;
  for (int i = 0; i < 300; ++i) {
    files.push_back("file " + std::to_string(i) + testing::random_bytes(i * 3, i));
    put_file(dir.file(name_of(i)), files.back());
  }
  put_file(dir.file("a/zz_long.bin"), testing::random_bytes(1300000, 9));
  const WriteResult sound = write(dir.file("good.sfx"), members_of(dir.file("a"), true));
  for (int i : {150, 260}) {
    files[i][100] ^= 0x10;  // the same bit at two even offsets: XOR-16 passes
    files[i][202] ^= 0x10;
    put_file(dir.file(name_of(i)), files[i]);
  }
  const WriteResult flipped = write(dir.file("flipped.sfx"), members_of(dir.file("a"), true));
  const std::string bad = read_file(dir.file("good.sfx")).substr(0, sound.data_offset) +
                          read_file(dir.file("flipped.sfx")).substr(flipped.data_offset);
  put_file(dir.file("bad.sfx"), bad, 0755);
  put_file(dir.file("cut.sfx"), bad.substr(0, bad.size() - 500000), 0755);

  const std::vector<std::vector<std::string>> commands = {
      {"test", "bad.sfx"}, {"list", "bad.sfx"}, {"test", "cut.sfx"}, {"list", "cut.sfx"}};
  std::vector<ProcessResult> one;
  for (const auto& args : commands) one.push_back(tool_on(1, args, dir.path()));
  const std::string first = "kx7: bad.sfx: member \"a/f0150.txt\" is damaged (its BLAKE2b";
  EXPECT_EQ(one[0].exit_code, 13);
  EXPECT_EQ(one[0].err.rfind(first, 0), 0u) << one[0].err;
  EXPECT_EQ(one[1].exit_code, 13);
  EXPECT_NE(one[1].out.find("a/f0260.txt  DAMAGED"), std::string::npos) << one[1].out;
  EXPECT_NE(one[1].out.find("zz_long.bin"), std::string::npos);
  EXPECT_EQ(one[2].err.rfind("kx7: cut.sfx: member \"a/f0150.txt\" is damaged", 0), 0u)
      << one[2].err;
  EXPECT_NE(one[3].err.find("member \"a/zz_long.bin\": the compressed stream is damaged"),
            std::string::npos)
      << one[3].err;
  for (unsigned processors : {2u, 4u}) {
    for (size_t c = 0; c < commands.size(); ++c) {
      const ProcessResult r = tool_on(processors, commands[c], dir.path());
      if (r.exit_code == -1) continue;  // fewer processors here
      EXPECT_EQ(r.exit_code, one[c].exit_code) << processors << " " << commands[c][0];
      EXPECT_EQ(r.out, one[c].out) << processors << " " << commands[c][0];
      EXPECT_EQ(r.err, one[c].err) << processors << " " << commands[c][0];
    }
  }
}

// The self-extractor on one, two and three processors. On two, the check
// beside the decoding takes every other member and the file writing hashes
// the rest: a member that only BLAKE2b finds damaged is caught at either
// parity, after the same lines and with the same files left.
TEST(RecordArchive, SelfExtractorCatchesDamageAtEitherParityOnAnyProcessorCount) {
  if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "needs taskset";
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(testing::random_bytes(3000 + i, 20 + i));
    put_file(dir.file("a/f" + std::to_string(i) + ".bin"), files.back());
  }
  const WriteResult sound = write(dir.file("good.sfx"), members_of(dir.file("a"), true));
  for (int damaged : {2, 3}) {
    std::string data = files[damaged];
    data[100] ^= 0x10;  // the same bit at two even offsets: XOR-16 passes
    data[202] ^= 0x10;
    const std::string name = "a/f" + std::to_string(damaged) + ".bin";
    put_file(dir.file(name), data);
    const WriteResult flipped = write(dir.file("flipped.sfx"), members_of(dir.file("a"), true));
    put_file(dir.file(name), files[damaged]);
    put_file(dir.file("bad.sfx"),
             read_file(dir.file("good.sfx")).substr(0, sound.data_offset) +
                 read_file(dir.file("flipped.sfx")).substr(flipped.data_offset),
             0755);
    std::map<std::string, std::string> one_files;
    ProcessResult one;
    for (unsigned processors : {1u, 2u, 3u}) {
      std::filesystem::remove_all(dir.file("out"));
      const ProcessResult r =
          tool_on(processors, {"--target", "out"}, dir.path(), dir.file("bad.sfx"));
      if (r.exit_code == -1) continue;  // fewer processors here
      std::map<std::string, std::string> left;
      for (const std::string& entry : testing::list_tree(dir.file("out"))) {
        left[entry] = entry.back() == '/' ? "" : read_file(dir.file("out/" + entry));
      }
      if (processors == 1) {
        one = r;
        one_files = left;
        EXPECT_EQ(r.exit_code, 13) << damaged;
        EXPECT_NE(r.out.find("Extracting a\\f" + std::to_string(damaged) + ".bin "),
                  std::string::npos)
            << damaged << r.out;
        EXPECT_EQ(r.out.find("Extracting a\\f" + std::to_string(damaged + 1)), std::string::npos)
            << damaged << r.out;
        continue;
      }
      EXPECT_EQ(r.exit_code, one.exit_code) << damaged << " " << processors;
      EXPECT_EQ(r.out, one.out) << damaged << " " << processors;
      EXPECT_EQ(r.err, one.err) << damaged << " " << processors;
      EXPECT_EQ(left, one_files) << damaged << " " << processors;
    }
  }
}

// Without the record, the walk says which files lose their exec bits and
// which links are left out.
// Patterns choose links as they choose files, and the UTF-8 names behind
// a link still match their own members.
TEST(RecordArchive, PatternsChooseLinksToo) {
  TempDir dir;
  put_file(dir.file("p/a/file.txt"), "a\n");
  make_link("file.txt", dir.file("p/a/link"));
  put_file(dir.file("p/b/other.txt"), "b\n");
  make_link("other.txt", dir.file("p/b/link"));
  put_file(dir.file("p/c/\xE6\x97\xA5.txt"), "hi\n");  // 日.txt, behind both links
  write(dir.file("a.sfx"), members_of(dir.file("p"), true));
  const ProcessResult r = testing::run_tool(
      {"extract", "a.sfx", "-C", "OUT", "p/a/*", "p/c/\xE6\x97\xA5.txt"}, dir.path(), "C.UTF-8");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  namespace fs = std::filesystem;
  EXPECT_TRUE(fs::is_regular_file(dir.file("OUT/p/a/file.txt")));
  EXPECT_EQ(fs::read_symlink(dir.file("OUT/p/a/link")), "file.txt");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("OUT/p/b")))) << r.out;
  EXPECT_EQ(read_file(dir.file("OUT/p/c/\xE6\x97\xA5.txt")), "hi\n");
}

TEST(RecordArchive, PlainSaysWhatIsLost) {
  TempDir dir;
  put_file(dir.file("p/run.sh"), "#!/bin/sh\n", 0755);
  put_file(dir.file("p/data.txt"), "data\n", 0644);
  make_link("data.txt", dir.file("p/link"));
  std::vector<std::string> warnings;
  CollectOptions plain;
  collect_members({dir.file("p")}, plain, [&](const std::string& w) { warnings.push_back(w); });
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("p/link"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("p/run.sh\" without its mode"), std::string::npos) << warnings[1];
  warnings.clear();
  CollectOptions extended;
  extended.extended = true;
  collect_members({dir.file("p")}, extended, [&](const std::string& w) { warnings.push_back(w); });
  EXPECT_TRUE(warnings.empty());
}

TEST(RecordArchive, LinkTargetsThatStayInside) {
  struct Case {
    const char* name;
    const char* target;
    const char* resolved;  // nullptr: refused
  };
  const Case cases[] = {
      {"a/l", "b", "a/b"},
      {"a/l", "../b", "b"},
      {"a/b/l", "../../c/./d", "c/d"},
      {"l", ".", ""},
      {"a/l", "..", ""},
      {"l", "../x", nullptr},
      {"a/l", "../../x", nullptr},
      {"a/l", "b/../../x", nullptr},
      {"a/l", "b/..", nullptr},
      {"a/l", "/etc/passwd", nullptr},
      {"a/l", "", nullptr},
  };
  for (const Case& c : cases) {
    char resolved[kResolvedCapacity];
    const bool inside =
        link_stays_inside(c.name, std::strlen(c.name), c.target, std::strlen(c.target), resolved);
    EXPECT_EQ(inside, c.resolved != nullptr) << c.name << " -> " << c.target;
    if (inside && c.resolved != nullptr) {
      EXPECT_STREQ(resolved, c.resolved) << c.target;
    }
  }
}

}  // namespace
}  // namespace kx7

#endif  // KX7_TOOL_PATH
