// Hostile archives through the real program: cut streams, flipped bits,
// names that try to leave the destination, a planted symbolic link, a
// stream that expands to the output limit, and header fields at their
// extremes. Whatever the archive, the program ends (no signal, no hang),
// writes nothing outside the destination, and never reports a damaged
// archive as sound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/sfx_runs.h"
#include "tests/support/stream_writer.h"

namespace kx7::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kDamaged[] = "Self extracting archive is damaged";
constexpr char kAllOk[] = "Everything went OK";

std::vector<MemberRecipe> small_members() {
  std::string text;
  for (int i = 0; i < 6; ++i) text += "line " + std::to_string(i) + " of a small text file\n";
  std::string binary;
  for (int i = 0; i < 200; ++i) binary += static_cast<char>((i * 37) & 0xFF);
  return {{"A.TXT", text}, {"DIR\\B.BIN", binary}, {"EMPTY", ""}};
}

// The literal stream of `members` and the number of its bytes that hold
// bits the decoder must read: the words up to the final "no block" bit.
std::string stream_and_needed(const std::vector<MemberRecipe>& members, size_t& needed) {
  std::vector<uint8_t> data = bytes_of(decoded_stream(members));
  StreamWriter w;
  w.default_block();
  w.literals(data);
  w.end_block();
  w.end_stream();
  needed = static_cast<size_t>((w.bits().bit_count() + 15) / 16 * 2);
  return string_of(w.finish());
}

// One run in a folder of its own below `parent`: the archive beside the
// destination OUT.
struct Sandbox {
  std::string dir;
  std::string archive;
};

Sandbox make_sandbox(const std::string& parent, int index, const std::string& archive) {
  Sandbox s;
  s.dir = parent + "/run" + std::to_string(index);
  fs::create_directory(s.dir);
  s.archive = s.dir + "/archive.bin";
  write_file(s.archive, archive);
  return s;
}

// Everything in the sandbox other than the archive must lie in OUT.
std::vector<std::string> outside_destination(const Sandbox& s) {
  std::vector<std::string> stray;
  for (const std::string& entry : list_tree(s.dir)) {
    if (entry == "archive.bin" || entry == "OUT/" || entry.rfind("OUT/", 0) == 0) continue;
    stray.push_back(entry);
  }
  return stray;
}

std::vector<std::string> stray_runs(const std::string& parent) {
  std::vector<std::string> stray;
  for (const auto& entry : fs::directory_iterator(parent)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("run", 0) != 0) stray.push_back(name);
  }
  return stray;
}

// The archive tool's look inside an archive: `kx7 test` and `kx7 list`.
struct ToolVerdicts {
  ProcessResult test;
  ProcessResult list;
};

ToolVerdicts run_tool_on(const std::string& archive, int timeout_ms = 10000) {
  ToolVerdicts v;
#ifdef KX7_TOOL_PATH
  for (const char* command : {"test", "list"}) {
    ProcessRecipe recipe;
    recipe.program = KX7_TOOL_PATH;
    recipe.argv = {"kx7", command, archive};
    recipe.env = {"LC_ALL=C", "TZ=UTC"};
    recipe.timeout_ms = timeout_ms;
    (std::string(command) == "test" ? v.test : v.list) = run_process(recipe);
  }
#else
  (void)archive;
  (void)timeout_ms;
#endif
  return v;
}

TEST(HostileArchive, StreamCutAtEveryByteEndsDamagedOrFinishesWhenNothingWasLost) {
  size_t needed = 0;
  std::string stream = stream_and_needed(small_members(), needed);
  ASSERT_LE(needed, stream.size());
  TempDir parent;
  int cuts = static_cast<int>(stream.size()) + 1;
  std::vector<ProcessResult> results(static_cast<size_t>(cuts));
  std::vector<ToolVerdicts> tool(static_cast<size_t>(cuts));
  parallel_for(cuts, [&](int k) {
    Sandbox s =
        make_sandbox(parent.path(), k, archive_of(stream.substr(0, static_cast<size_t>(k))));
    results[static_cast<size_t>(k)] = run_sfx(s.archive, {"OUT", "-o"}, s.dir, "", 10000);
    tool[static_cast<size_t>(k)] = run_tool_on(s.archive);
  });
  int damaged = 0, finished = 0;
  for (int k = 0; k < cuts; ++k) {
    const ProcessResult& r = results[static_cast<size_t>(k)];
    SCOPED_TRACE("stream cut to " + std::to_string(k) + " of " + std::to_string(stream.size()) +
                 " bytes (" + std::to_string(needed) + " needed)");
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.signal, 0);
    bool lost = static_cast<size_t>(k) < needed;
    if (have_tool()) {
      // The tool reads the archive without running it, and agrees.
      const ToolVerdicts& t = tool[static_cast<size_t>(k)];
      EXPECT_FALSE(t.test.timed_out || t.list.timed_out);
      EXPECT_EQ(t.test.signal + t.list.signal, 0);
      EXPECT_EQ(t.test.exit_code, lost ? 13 : 0) << t.test.out << t.test.err;
      EXPECT_EQ(t.list.exit_code, lost ? 13 : 0) << t.list.out << t.list.err;
    }
    if (lost) {
      EXPECT_EQ(r.exit_code, 13) << r.out << r.err;
      EXPECT_TRUE(contains(r.err, kDamaged)) << r.err;
      EXPECT_FALSE(contains(r.out, kAllOk)) << r.out;
      ++damaged;
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_TRUE(contains(r.out, kAllOk)) << r.out;
      ++finished;
    }
  }
  std::printf("[ sweep    ] %d cuts: %d damaged, %d finished normally\n", cuts, damaged, finished);
}

// Every regular file below OUT with its contents.
std::map<std::string, std::string> extracted(const Sandbox& s) {
  std::map<std::string, std::string> files;
  for (const std::string& entry : list_tree(s.dir + "/OUT")) {
    std::string path = s.dir + "/OUT/" + entry;
    if (fs::is_regular_file(fs::symlink_status(path))) files[entry] = read_file(path);
  }
  return files;
}

TEST(HostileArchive, FlippedBitsNeverCrashHangOrWriteOutsideTheDestination) {
  std::vector<MemberRecipe> members = small_members();
  std::string stream = compressed(members);
  std::string original = archive_of(stream);
  size_t stream_start = original.size() - stream.size();
  constexpr int kRuns = 300;
  std::mt19937 random(20261220);
  std::vector<std::string> archives;
  for (int i = 0; i < kRuns; ++i) {
    std::string a = original;
    int flips = 1 + static_cast<int>(random() % 3);
    for (int f = 0; f < flips; ++f) {
      size_t bit = random() % (stream.size() * 8);
      a[stream_start + bit / 8] = static_cast<char>(a[stream_start + bit / 8] ^ (1 << (bit % 8)));
    }
    archives.push_back(a);
  }
  std::map<std::string, std::string> expected;
  std::vector<uint32_t> checks;
  for (const MemberRecipe& m : members) {
    std::string name = m.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    expected[name] = m.data;
    checks.push_back(member_check(m.data));
  }
  TempDir parent;
  std::vector<ProcessResult> results(kRuns);
  std::vector<std::vector<std::string>> stray(kRuns);
  std::vector<std::map<std::string, std::string>> files(kRuns);
  std::vector<ToolVerdicts> tool(kRuns);
  parallel_for(kRuns, [&](int i) {
    Sandbox s = make_sandbox(parent.path(), i, archives[static_cast<size_t>(i)]);
    results[static_cast<size_t>(i)] = run_sfx(s.archive, {"OUT", "-o"}, s.dir, "", 10000);
    stray[static_cast<size_t>(i)] = outside_destination(s);
    files[static_cast<size_t>(i)] = extracted(s);
    tool[static_cast<size_t>(i)] = run_tool_on(s.archive);
  });
  std::map<int, int> by_exit;
  int intact = 0, names_changed = 0, data_changed = 0;
  for (int i = 0; i < kRuns; ++i) {
    const ProcessResult& r = results[static_cast<size_t>(i)];
    SCOPED_TRACE("bit-flip run " + std::to_string(i));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(stray[static_cast<size_t>(i)].empty())
        << "written outside the destination: " << stray[static_cast<size_t>(i)][0];
    ++by_exit[r.exit_code];
    if (have_tool()) {
      // `kx7 test` and `kx7 list` end, and call damaged what the program does.
      const ToolVerdicts& t = tool[static_cast<size_t>(i)];
      EXPECT_FALSE(t.test.timed_out || t.list.timed_out);
      EXPECT_EQ(t.test.signal + t.list.signal, 0);
      if (r.exit_code == 0 || r.exit_code == 13) {
        EXPECT_EQ(t.test.exit_code, r.exit_code) << t.test.out << t.test.err;
      }
    }
    if (r.exit_code != 0) {
      // Damage ends with a message on standard error; a question that
      // input cannot answer with "Quit...".
      EXPECT_TRUE(contains(r.err, "FATAL ERROR: ") || contains(r.out, "Quit...")) << r.err;
      continue;
    }
    EXPECT_TRUE(contains(r.out, kAllOk));
    // Success: every file must pass the check value of a member as stored.
    // The check covers a member's data and length only (not its name,
    // attributes or date), and its XOR-16 misses changes that cancel out.
    const auto& got = files[static_cast<size_t>(i)];
    for (const auto& [name, data] : got) {
      EXPECT_NE(std::find(checks.begin(), checks.end(), member_check(data)), checks.end())
          << name << " fails every member's check value yet the run succeeded";
    }
    if (got == expected) {
      ++intact;
    } else {
      bool same_data =
          got.size() == expected.size() &&
          std::is_permutation(got.begin(), got.end(), expected.begin(),
                              [](const auto& a, const auto& b) { return a.second == b.second; });
      ++(same_data ? names_changed : data_changed);
    }
  }
  EXPECT_TRUE(stray_runs(parent.path()).empty());
  std::string summary;
  for (auto [code, count] : by_exit) {
    summary += " exit " + std::to_string(code) + ": " + std::to_string(count) + ";";
  }
  std::printf(
      "[ bit flips] %d runs:%s successes: %d intact, %d with a changed name, %d with data "
      "changes the XOR-16 check cannot see\n",
      kRuns, summary.c_str(), intact, names_changed, data_changed);
}

TEST(HostileArchive, NamesThatTryToEscapeAreSkippedAndNothingIsWrittenOutside) {
  const std::vector<std::string> escapes = {"..",
                                            "..\\UP1",
                                            "../UP2",
                                            "A\\..\\..\\UP3",
                                            "A/../../UP4",
                                            "A\\B\\..",
                                            "A/B/..",
                                            "A\\..",
                                            "A\\..\\B",
                                            "A/..\\B",
                                            "\\ROOT1",
                                            "/ROOT2",
                                            "\\\\HOST\\SHARE",
                                            "C:DRIVE1",
                                            "C:\\DRIVE2",
                                            "C:/DRIVE3",
                                            "X\\C:Y",
                                            ":",
                                            "A:",
                                            "..\\..\\..\\..\\..\\..\\UP5",
                                            "OK\\..\\..\\UP6",
                                            "../",
                                            "..\\"};
  TempDir parent;
  std::vector<std::string> refused = escapes;
  refused.push_back(parent.path() + "/ROOT3");  // absolute
  std::vector<MemberRecipe> members;
  for (const std::string& name : refused) members.push_back({name, "escape " + name});
  members.push_back({"KEPT.TXT", "kept"});
  members.push_back({"...", "three dots are a name"});
  members.push_back({"A..B\\C", "dots inside a name"});
  Sandbox s = make_sandbox(parent.path(), 0, archive_of(compressed(members)));
  ProcessResult r = run_sfx(s.archive, {"OUT"}, s.dir);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, kAllOk));
  for (const std::string& name : refused) {
    EXPECT_TRUE(contains(r.out, "\rSkipping " + name + " OK   \n")) << name;
  }
  EXPECT_TRUE(contains(r.out, "\rExtracting KEPT.TXT OK   \n"));
  EXPECT_EQ(list_tree(s.dir),
            (std::vector<std::string>{"OUT/", "OUT/...", "OUT/A..B/", "OUT/A..B/C", "OUT/KEPT.TXT",
                                      "archive.bin"}));
  EXPECT_TRUE(stray_runs(parent.path()).empty());
  EXPECT_FALSE(fs::exists(parent.path() + "/ROOT3"));
}

TEST(HostileArchive, SymbolicLinkAtAMembersPathIsReplacedAndItsTargetUntouched) {
  TempDir parent;
  Sandbox s = make_sandbox(parent.path(), 0,
                           archive_of(compressed({{"VICTIM.TXT", "member data"},
                                                  {"SUB\\LINKED.TXT", "second member"}})));
  std::string target = parent.path() + "/target.txt";
  write_file(target, "must stay");
  fs::create_directory(s.dir + "/OUT");
  fs::create_directory(s.dir + "/OUT/SUB");
  fs::create_symlink(target, s.dir + "/OUT/VICTIM.TXT");
  fs::create_symlink(target, s.dir + "/OUT/SUB/LINKED.TXT");
  ProcessResult r = run_sfx(s.archive, {"OUT", "-o"}, s.dir);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(target), "must stay");
  EXPECT_FALSE(fs::is_symlink(s.dir + "/OUT/VICTIM.TXT"));
  EXPECT_EQ(read_file(s.dir + "/OUT/VICTIM.TXT"), "member data");
  EXPECT_FALSE(fs::is_symlink(s.dir + "/OUT/SUB/LINKED.TXT"));
  EXPECT_EQ(read_file(s.dir + "/OUT/SUB/LINKED.TXT"), "second member");
}

// A compressed stream whose decoded form is `head` followed by `count`
// copies of the byte `value`, made of long matches of distance 1.
std::string expanding_stream(const std::string& head, char value, uint64_t count) {
  StreamWriter w;
  w.default_block();
  w.literals(bytes_of(head + value));
  for (uint64_t left = count - 1; left > 0;) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, 32768));
    if (n < 3) {
      w.literals(std::vector<uint8_t>(n, static_cast<uint8_t>(value)));
    } else {
      w.match(1, n);
    }
    left -= n;
  }
  w.end_block();
  w.end_stream();
  return string_of(w.finish());
}

TEST(HostileArchive, StreamExpandingToTheOutputLimitStopsThere) {
  constexpr uint64_t kLimit = 1'000'000'000;
  // A skipped member (its name is refused), so nothing reaches the disk.
  auto head = [](uint64_t size) {
    MemberRecipe m{"..\\BIG", ""};
    m.size = static_cast<int64_t>(size);
    // The check value of `size` bytes 'A': the words 0x4141 cancel in
    // pairs; an odd last byte stands alone.
    uint16_t x = static_cast<uint16_t>(((size / 2) % 2 ? 0x4141 : 0) ^ (size % 2 ? 0x41 : 0));
    uint32_t check = static_cast<uint32_t>(size) + (static_cast<uint32_t>(x ^ 0xA55A) << 16);
    m.check_xor = member_check("") ^ check;
    return member_record(m);
  };
  std::string cut_head = head(kLimit);           // its last bytes lie past the limit
  std::string fit_head = head(kLimit - 1 - 20);  // record ends at the limit
  ASSERT_EQ(fit_head.size(), 21u);
  std::string cut = expanding_stream(cut_head, 'A', kLimit);
  std::string fit = expanding_stream(fit_head, 'A', kLimit - 21);
  TempDir parent;
  std::vector<ProcessResult> results(2);
  std::vector<std::vector<std::string>> trees(2);
  std::vector<ToolVerdicts> tool(2);
  parallel_for(2, [&](int i) {
    Sandbox s = make_sandbox(parent.path(), i, archive_of(i == 0 ? cut : fit));
    results[static_cast<size_t>(i)] = run_sfx(s.archive, {"OUT"}, s.dir, "", 120000);
    trees[static_cast<size_t>(i)] = list_tree(s.dir);
    if (have_tool()) tool[static_cast<size_t>(i)] = run_tool_on(s.archive, 120000);
  });
  if (have_tool()) {
    // The tool holds the stream to the same limit.
    EXPECT_EQ(tool[0].test.exit_code, 13) << tool[0].test.out << tool[0].test.err;
    EXPECT_EQ(tool[1].test.exit_code, 0) << tool[1].test.out << tool[1].test.err;
  }
  const ProcessResult& at_limit = results[0];
  ASSERT_FALSE(at_limit.timed_out);
  EXPECT_EQ(at_limit.exit_code, 13) << at_limit.out << at_limit.err;
  EXPECT_TRUE(contains(at_limit.err, kDamaged));
  EXPECT_FALSE(contains(at_limit.out, kAllOk));
  const ProcessResult& ends_at_limit = results[1];
  ASSERT_FALSE(ends_at_limit.timed_out);
  EXPECT_EQ(ends_at_limit.exit_code, 0) << ends_at_limit.out << ends_at_limit.err;
  EXPECT_TRUE(contains(ends_at_limit.out, "\rSkipping ..\\BIG OK   \n"));
  EXPECT_TRUE(contains(ends_at_limit.out, kAllOk));
  for (const auto& tree : trees) {
    for (const std::string& entry : tree) {
      EXPECT_TRUE(entry == "archive.bin" || entry == "OUT/") << entry;
    }
  }
}

// A header of 14 bytes or fewer holds no name: the member names the
// destination itself, which cannot be opened as a file. The run ends there,
// whatever fields the short header lacks, before any later member.
TEST(HostileArchive, ShortMemberHeadersNameTheDestinationAndEndTheRun) {
  TempDir parent;
  const int lengths[] = {0, 1, 6, 10, 11, 13, 14};
  for (size_t i = 0; i < std::size(lengths); ++i) {
    SCOPED_TRACE("header_length " + std::to_string(lengths[i]));
    MemberRecipe m{"", lengths[i] >= 11 ? std::string(5, 'd') : ""};
    m.header_length = lengths[i];
    std::vector<MemberRecipe> members = {m, {"END.TXT", "end"}};
    Sandbox s = make_sandbox(parent.path(), static_cast<int>(i), archive_of(compressed(members)));
    ProcessResult r = run_sfx(s.archive, {"OUT"}, s.dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 5) << r.out << r.err;  // access denied
    EXPECT_TRUE(contains(r.err, "Unable to write to file")) << r.err;
    EXPECT_FALSE(contains(r.out, kAllOk));
    EXPECT_EQ(list_tree(s.dir), (std::vector<std::string>{"OUT/", "archive.bin"}));
  }
}

TEST(HostileArchive, HeaderFieldsAtTheirExtremes) {
  std::string whole = compressed({{"F.TXT", "data"}});
  struct Case {
    const char* what;
    ArchiveRecipe recipe;
    int exit_code;
    const char* message;  // on standard error or output, or "" for success
  };
  auto with = [&](auto change) {
    ArchiveRecipe recipe;
    recipe.stream = whole;
    recipe.file_count = 1;
    change(recipe);
    return recipe;
  };
  std::vector<Case> cases = {
      {"last_volume -1", with([](ArchiveRecipe& a) { a.last_volume = -1; }), 0, ""},
      {"last_volume -32768", with([](ArchiveRecipe& a) { a.last_volume = -32768; }), 0, ""},
      // Volume names carry three digits: more volumes than that is damage.
      {"last_volume 1000", with([](ArchiveRecipe& a) { a.last_volume = 1000; }), 13, kDamaged},
      {"last_volume 32767", with([](ArchiveRecipe& a) { a.last_volume = 32767; }), 13, kDamaged},
      // A short read looks for the next volume, even behind a whole stream.
      {"last_volume 999, no volume files", with([](ArchiveRecipe& a) { a.last_volume = 999; }), 1,
       "Insert next disk"},
      {"cut stream, last_volume -1", with([&](ArchiveRecipe& a) {
         a.last_volume = -1;
         a.stream = whole.substr(0, whole.size() / 2);
       }),
       13, kDamaged},
      {"banner_length 65535 (before the file's start)",
       with([](ArchiveRecipe& a) { a.banner_length = 65535; }), 0, ""},
      {"banner_length 12000 with no banner",
       with([](ArchiveRecipe& a) { a.banner_length = 12000; }), 0, ""},
      {"file_count 0xFFFFFFFF", with([](ArchiveRecipe& a) { a.file_count = 0xFFFFFFFF; }), 0, ""},
      {"wrong tag", with([](ArchiveRecipe& a) { a.tag_b = 0xAC29; }), 13,
       "Unable to find configuration Header"},
      {"header at 11999", with([](ArchiveRecipe& a) { a.header_offset = 11999; }), 13,
       "Unable to find configuration Header"},
      {"empty stream", with([](ArchiveRecipe& a) { a.stream = ""; }), 13, kDamaged},
  };
  TempDir parent;
  std::vector<ProcessResult> results(cases.size());
  parallel_for(static_cast<int>(cases.size()), [&](int i) {
    Sandbox s = make_sandbox(parent.path(), i, make_archive(cases[static_cast<size_t>(i)].recipe));
    results[static_cast<size_t>(i)] = run_sfx(s.archive, {"OUT"}, s.dir, "", 10000);
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    const ProcessResult& r = results[i];
    SCOPED_TRACE(cases[i].what);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, cases[i].exit_code) << r.out << r.err;
    if (*cases[i].message == '\0') {
      EXPECT_TRUE(contains(r.out, kAllOk)) << r.out;
    } else {
      EXPECT_TRUE(contains(r.err + r.out, cases[i].message)) << r.out << r.err;
      EXPECT_FALSE(contains(r.out, kAllOk));
    }
    EXPECT_LT(r.out.size(), 70000u);  // a banner is at most 65,535 bytes
  }
}

}  // namespace
}  // namespace kx7::testing
