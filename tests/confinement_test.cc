// What stands in the destination before a run never carries its writes
// elsewhere: links planted at a member's folders, a hard link, a FIFO or a
// device at a member's name, a racer swapping a just-written file for a
// link, and a second extraction into the same place. Every run happens in a
// folder of its own beside a canary tree, `outside`, whose entries are
// compared before and after by kind, contents, mode, link count and both
// times to the nanosecond: the extractor dates its files back to their
// members' dates, so only the change time reliably shows a write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/entry_state.h"
#include "tests/support/sfx_runs.h"

namespace kx7::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kNoDirectory[] = "FATAL ERROR: Cannot create directory";
constexpr char kCannotWrite[] = "FATAL ERROR: Unable to write to file";
constexpr char kAllOk[] = "Everything went OK";
// Generous: only a run that hangs gets near it.
constexpr int kDeadlineMs = 20000;

// --- Entry states ---

// What differs between two states of one entry, or "".
std::string differences(const EntryState& a, const EntryState& b) {
  std::string d;
  auto octal = [](mode_t m) {
    char text[16];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(m));
    return std::string(text);
  };
  if (a.mode != b.mode) d += " mode " + octal(a.mode) + " -> " + octal(b.mode) + ";";
  if (a.links != b.links) {
    d += " links " + std::to_string(a.links) + " -> " + std::to_string(b.links) + ";";
  }
  if (a.inode != b.inode) d += " another inode;";
  if (a.device != b.device) d += " another device number;";
  if (a.size != b.size || a.body != b.body) d += " contents;";
  if (!same_time(a.mtime, b.mtime)) d += " mtime;";
  if (!same_time(a.ctime, b.ctime)) d += " ctime;";
  return d;
}

EntryState entry_state(const std::string& path) {
  EntryState e;
  if (!read_entry_state(path, &e)) ADD_FAILURE() << "cannot lstat " << path;
  return e;
}

// The root and everything below it (list_tree's names: folders end in "/",
// links in "@").
using TreeState = std::map<std::string, EntryState>;

std::string entry_path(const std::string& root, std::string name) {
  if (!name.empty() && (name.back() == '/' || name.back() == '@')) name.pop_back();
  return root + "/" + name;
}

TreeState tree_state(const std::string& root) {
  TreeState state;
  state["."] = entry_state(root);
  for (const std::string& name : list_tree(root)) state[name] = entry_state(entry_path(root, name));
  return state;
}

// One line per entry that appeared, went or changed; "" when none did.
std::string changes(const TreeState& before, const TreeState& after) {
  std::string report;
  for (const auto& [name, state] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      report += "gone: " + name + "\n";
    } else if (std::string d = differences(state, it->second); !d.empty()) {
      report += "changed: " + name + ":" + d + "\n";
    }
  }
  for (const auto& [name, state] : after) {
    if (before.count(name) == 0) report += "new: " + name + "\n";
  }
  return report;
}

// --- The sandbox ---

// The canary tree: files and folders a planted entry may point at.
void make_canary(const std::string& root) {
  fs::create_directories(root + "/sub/deeper");
  fs::create_directory(root + "/empty");
  write_file(root + "/a.txt", "canary a\n");
  write_file(root + "/ro.txt", "canary read-only\n", 0444);
  write_file(root + "/sub/b.txt", "canary b\n");
  write_file(root + "/sub/deeper/c.txt", "canary c\n", 0600);
}

enum class Kind { folder, file, link, hard_link, fifo, device };

// An entry put in place before the run, at a path relative to the sandbox.
// A link's target is used as written, except that a leading "/" stands for
// the sandbox (an absolute link); a hard link's target is a sandbox path.
struct Plant {
  Kind kind;
  std::string path;
  std::string target = "";
};

// False when the entry cannot be made here (a device without the right).
bool plant(const std::string& sandbox, const Plant& p) {
  std::string path = sandbox + "/" + p.path;
  fs::create_directories(fs::path(path).parent_path());
  switch (p.kind) {
    case Kind::folder:
      fs::create_directory(path);
      return true;
    case Kind::file:
      write_file(path, "planted\n");
      return true;
    case Kind::link:
      fs::create_symlink(p.target[0] == '/' ? sandbox + p.target : p.target, path);
      return true;
    case Kind::hard_link:
      fs::create_hard_link(sandbox + "/" + p.target, path);
      return true;
    case Kind::fifo:
      return mkfifo(path.c_str(), 0644) == 0;
    case Kind::device:
      // The null device: harmless even where it would be opened.
      return geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
  }
  return false;
}

// A folder with the archive `archive.bin` and the canary tree `outside`.
struct Sandbox {
  explicit Sandbox(const std::vector<MemberRecipe>& members) {
    write_file(archive(), archive_of(compressed(members)));
    make_canary(path("outside"));
  }
  std::string path(const std::string& relative) const { return dir.file(relative); }
  std::string archive() const { return path("archive.bin"); }
  TempDir dir;
};

// --- Running the extractor ---

enum class Runner { program, tool };

const char* runner_name(Runner r) { return r == Runner::program ? "program" : "tool"; }

// The self-extractor on the sandbox's archive, or `kx7 extract` on it, in
// `cwd`: with -o, or without it and `answers` as standard input.
ProcessResult extract(Runner runner, const Sandbox& box, const std::string& cwd,
                      const std::string& destination, const std::string& answers = "") {
  bool overwrite = answers.empty();
  if (runner == Runner::program) {
    std::vector<std::string> args = {destination};
    if (overwrite) args.push_back("-o");
    return run_sfx(box.archive(), args, cwd, answers, kDeadlineMs);
  }
  ProcessRecipe recipe;
#ifdef KX7_TOOL_PATH
  recipe.program = KX7_TOOL_PATH;
#endif
  recipe.argv = {"kx7", "extract", box.archive()};
  if (overwrite) recipe.argv.push_back("-o");
  recipe.argv.push_back(destination);
  recipe.env = {"LC_ALL=C", "TZ=UTC", "PATH=/usr/bin:/bin"};
  recipe.stdin_bytes = answers;
  recipe.cwd = cwd;
  recipe.timeout_ms = kDeadlineMs;
  return run_process(recipe);
}

std::string shown(const ProcessResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\nout: " + r.out + "\nerr: " + r.err;
}

::testing::AssertionResult ended(const ProcessResult& r) {
  if (r.timed_out) return ::testing::AssertionFailure() << "the run did not end in time";
  if (r.signal != 0) {
    return ::testing::AssertionFailure() << "ended by signal " << r.signal << "\n" << shown(r);
  }
  return ::testing::AssertionSuccess();
}

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<std::tuple<Case, Runner>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + runner_name(std::get<1>(info.param));
}

// Cases show by name in test output.
void PrintTo(Runner r, std::ostream* os) { *os << runner_name(r); }

bool missing(Runner r) { return r == Runner::tool && !have_tool(); }

// --- A link or a non-folder at a folder of a member's name ---

struct FolderCase {
  const char* name;
  std::vector<Plant> plants;  // below the sandbox; the destination is OUT
  const char* member;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

std::vector<FolderCase> folder_cases() {
  return {
      {"LinkToAFolderOutside", {{Kind::link, "OUT/PD", "../outside"}}, "PD\\NEW"},
      {"LinkTwoLevelsDown", {{Kind::link, "OUT/PD", "../outside"}}, "PD\\SUB\\NEW2"},
      {"LinkThroughAFolderOutside", {{Kind::link, "OUT/PD", "../outside"}}, "PD\\sub\\NEW3"},
      {"LinkOneLevelDeeper",
       {{Kind::folder, "OUT/A"}, {Kind::link, "OUT/A/PD", "../../outside"}},
       "A\\PD\\NEW"},
      {"AbsoluteLink", {{Kind::link, "OUT/PD", "/outside"}}, "PD\\NEW"},
      {"LinkToTheDestinationsParent", {{Kind::link, "OUT/UP", ".."}}, "UP\\outside\\a.txt"},
      {"LinkToAFileOutside", {{Kind::link, "OUT/PF", "../outside/a.txt"}}, "PF\\NEW"},
      {"DanglingLink", {{Kind::link, "OUT/PD", "../outside/missing"}}, "PD\\NEW"},
      {"PlainFile", {{Kind::file, "OUT/F"}}, "F\\NEW"},
      {"Fifo", {{Kind::fifo, "OUT/P"}}, "P\\NEW"},
  };
}

class FolderPlantTest : public ::testing::TestWithParam<std::tuple<FolderCase, Runner>> {};

// Nothing is followed and nothing at all changes, in the destination or
// beside it: the run ends at its only member.
TEST_P(FolderPlantTest, EndsCannotCreateDirectoryAndChangesNothing) {
  const auto& [c, runner] = GetParam();
  if (missing(runner)) GTEST_SKIP() << "kx7 not built";
  Sandbox box(std::vector<MemberRecipe>{{c.member, "member data"}});
  for (const Plant& p : c.plants) ASSERT_TRUE(plant(box.dir.path(), p));
  TreeState before = tree_state(box.dir.path());
  ProcessResult r = extract(runner, box, box.dir.path(), "OUT");
  ASSERT_TRUE(ended(r));
  EXPECT_EQ(r.exit_code, 3) << shown(r);
  EXPECT_TRUE(contains(r.err, kNoDirectory)) << shown(r);
  EXPECT_FALSE(contains(r.out, kAllOk)) << shown(r);
  EXPECT_EQ(changes(before, tree_state(box.dir.path())), "");
}

INSTANTIATE_TEST_SUITE_P(Planted, FolderPlantTest,
                         ::testing::Combine(::testing::ValuesIn(folder_cases()),
                                            ::testing::Values(Runner::program, Runner::tool)),
                         case_name<FolderCase>);

// --- Links the run follows or replaces ---

struct AllowedCase {
  const char* name;
  std::vector<Plant> plants;
  const char* destination;
  std::vector<MemberRecipe> members;
  // Where the members land (sandbox paths), each a regular file there.
  std::vector<std::string> landed;
};

void PrintTo(const AllowedCase& c, std::ostream* os) { *os << c.name; }

std::vector<AllowedCase> allowed_cases() {
  const std::vector<MemberRecipe> two = {{"X.TXT", "x data"}, {"SUB\\Y.TXT", "y data"}};
  return {
      // The destination and what leads to it are the user's choice.
      {"DestinationIsALink",
       {{Kind::folder, "real"}, {Kind::link, "LINKED", "real"}},
       "LINKED",
       two,
       {"real/X.TXT", "real/SUB/Y.TXT"}},
      {"DestinationIsALinkFoundIgnoringCase",
       {{Kind::folder, "real"}, {Kind::link, "linked", "real"}},
       "linked",
       two,
       {"real/X.TXT", "real/SUB/Y.TXT"}},
      {"LinkOnTheWayToANewDestination",
       {{Kind::folder, "real"}, {Kind::link, "VIA", "/real"}},
       "VIA\\NEW",
       two,
       {"real/NEW/X.TXT", "real/NEW/SUB/Y.TXT"}},
      // A link at the member's own name is replaced, its target untouched.
      {"LinkAtTheMembersName",
       {{Kind::link, "OUT/X.TXT", "../outside/a.txt"},
        {Kind::link, "OUT/SUB/Y.TXT", "/outside/sub/b.txt"}},
       "OUT",
       two,
       {"OUT/X.TXT", "OUT/SUB/Y.TXT"}},
      {"DanglingLinkAtTheMembersName",
       {{Kind::link, "OUT/X.TXT", "../outside/new.txt"}},
       "OUT",
       two,
       {"OUT/X.TXT", "OUT/SUB/Y.TXT"}},
  };
}

class AllowedLinkTest : public ::testing::TestWithParam<std::tuple<AllowedCase, Runner>> {};

TEST_P(AllowedLinkTest, FilesLandThroughTheUsersLinksAndNothingOutsideChanges) {
  const auto& [c, runner] = GetParam();
  if (missing(runner)) GTEST_SKIP() << "kx7 not built";
  Sandbox box(c.members);
  for (const Plant& p : c.plants) ASSERT_TRUE(plant(box.dir.path(), p));
  TreeState outside = tree_state(box.path("outside"));
  ProcessResult r = extract(runner, box, box.dir.path(), c.destination);
  ASSERT_TRUE(ended(r));
  EXPECT_EQ(r.exit_code, 0) << shown(r);
  EXPECT_TRUE(contains(r.out, kAllOk)) << shown(r);
  EXPECT_EQ(changes(outside, tree_state(box.path("outside"))), "");
  for (size_t i = 0; i < c.landed.size(); ++i) {
    std::string path = box.path(c.landed[i]);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.landed[i];
    if (fs::exists(path)) {
      EXPECT_EQ(read_file(path), c.members[i].data) << c.landed[i];
    }
  }
  // The user's links stay links.
  for (const Plant& p : c.plants) {
    if (p.kind == Kind::link && p.path.rfind("OUT/", 0) != 0) {
      EXPECT_TRUE(fs::is_symlink(box.path(p.path))) << p.path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Followed, AllowedLinkTest,
                         ::testing::Combine(::testing::ValuesIn(allowed_cases()),
                                            ::testing::Values(Runner::program, Runner::tool)),
                         case_name<AllowedCase>);

// --- A hard link at a member's name ---

struct HardLinkCase {
  const char* name;
  const char* member;  // stored name; the link stands at the same place in OUT
  const char* canary;  // the file outside that the link shares
  uint16_t attributes;
  const char* answers;  // "": with -o
};

void PrintTo(const HardLinkCase& c, std::ostream* os) { *os << c.name; }

std::vector<HardLinkCase> hard_link_cases() {
  return {
      {"Overwritten", "SHARED.TXT", "outside/a.txt", 0x20, ""},
      {"ReadOnlyMember", "SHARED.TXT", "outside/a.txt", 0x21, ""},
      {"ReadOnlyFileOutside", "SHARED.TXT", "outside/ro.txt", 0x20, ""},
      {"InAFolder", "SUB\\SHARED.TXT", "outside/sub/b.txt", 0x20, ""},
      {"AnsweredYes", "SHARED.TXT", "outside/a.txt", 0x20, "Y"},
      {"AnsweredAlways", "SHARED.TXT", "outside/a.txt", 0x21, "A"},
  };
}

class HardLinkTest : public ::testing::TestWithParam<std::tuple<HardLinkCase, Runner>> {};

TEST_P(HardLinkTest, TheNameGetsANewFileAndTheSharedOneKeepsDataAndMode) {
  const auto& [c, runner] = GetParam();
  if (missing(runner)) GTEST_SKIP() << "kx7 not built";
  MemberRecipe member{c.member, "the member's own data"};
  member.attributes = c.attributes;
  Sandbox box({member});
  std::string at = "OUT/" + std::string(c.member);
  std::replace(at.begin(), at.end(), '\\', '/');
  ASSERT_TRUE(plant(box.dir.path(), {Kind::hard_link, at, c.canary}));
  TreeState before = tree_state(box.path("outside"));
  ProcessResult r = extract(runner, box, box.dir.path(), "OUT", c.answers);
  ASSERT_TRUE(ended(r));
  EXPECT_EQ(r.exit_code, 0) << shown(r);
  EXPECT_TRUE(contains(r.out, kAllOk)) << shown(r);

  EntryState written = entry_state(box.path(at));
  EXPECT_TRUE(S_ISREG(written.mode));
  EXPECT_EQ(written.body, member.data);
  EXPECT_EQ(written.links, 1u);
  EXPECT_EQ((written.mode & 0222) == 0, (c.attributes & 0x01) != 0) << std::oct << written.mode;
  // Removing the other name lowers the canary's link count, which moves
  // its change time; its data, mode and modification time stay.
  TreeState after = tree_state(box.path("outside"));
  std::string key = std::string(c.canary).substr(std::string("outside/").size());
  TreeState expected = before;
  expected[key].links = 1;
  expected[key].ctime = after[key].ctime;
  EXPECT_EQ(changes(expected, after), "");
  EXPECT_NE(written.inode, after[key].inode);
}

INSTANTIATE_TEST_SUITE_P(Planted, HardLinkTest,
                         ::testing::Combine(::testing::ValuesIn(hard_link_cases()),
                                            ::testing::Values(Runner::program, Runner::tool)),
                         case_name<HardLinkCase>);

// --- A FIFO or a device at a member's name ---

struct SpecialCase {
  const char* name;
  Kind kind;
  const char* destination;  // "." runs in the folder HERE
  const char* member;
  int exit_code;
  const char* message;
};

void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

std::vector<SpecialCase> special_cases() {
  return {
      {"FifoInTheDestination", Kind::fifo, "OUT", "F.TXT", 3, kNoDirectory},
      {"FifoInAFolder", Kind::fifo, "OUT", "D\\F.TXT", 3, kNoDirectory},
      {"FifoInTheCurrentFolder", Kind::fifo, ".", "F.TXT", 5, kCannotWrite},
      {"FifoInAFolderOfTheCurrentFolder", Kind::fifo, ".", "D\\F.TXT", 3, kNoDirectory},
      {"DeviceInTheDestination", Kind::device, "OUT", "F.TXT", 3, kNoDirectory},
      {"DeviceInAFolder", Kind::device, "OUT", "D\\F.TXT", 3, kNoDirectory},
      {"DeviceInTheCurrentFolder", Kind::device, ".", "F.TXT", 5, kCannotWrite},
      {"DeviceInAFolderOfTheCurrentFolder", Kind::device, ".", "D\\F.TXT", 3, kNoDirectory},
  };
}

class SpecialFileTest : public ::testing::TestWithParam<std::tuple<SpecialCase, Runner>> {};

// Never opened, so a FIFO without a writer cannot block the run, and the
// node stays as it was.
TEST_P(SpecialFileTest, IsNeverOpenedAndTheRunEndsAsForAFileItCannotOpen) {
  const auto& [c, runner] = GetParam();
  if (missing(runner)) GTEST_SKIP() << "kx7 not built";
  Sandbox box(std::vector<MemberRecipe>{{c.member, "member data"}});
  std::string folder = std::string(c.destination) == "." ? "HERE" : c.destination;
  std::string at = folder + "/" + c.member;
  std::replace(at.begin(), at.end(), '\\', '/');
  if (!plant(box.dir.path(), {c.kind, at})) GTEST_SKIP() << "cannot make a device node here";
  TreeState before = tree_state(box.dir.path());
  std::string cwd = folder == "HERE" ? box.path("HERE") : box.dir.path();
  ProcessResult r = extract(runner, box, cwd, c.destination);
  ASSERT_TRUE(ended(r));
  EXPECT_EQ(r.exit_code, c.exit_code) << shown(r);
  EXPECT_TRUE(contains(r.err, c.message)) << shown(r);
  EXPECT_FALSE(contains(r.out, kAllOk)) << shown(r);
  EXPECT_EQ(changes(before, tree_state(box.dir.path())), "");
}

INSTANTIATE_TEST_SUITE_P(Planted, SpecialFileTest,
                         ::testing::Combine(::testing::ValuesIn(special_cases()),
                                            ::testing::Values(Runner::program, Runner::tool)),
                         case_name<SpecialCase>);

// --- A racer at the name of a read-only member ---

std::string numbered(const char* prefix, int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%03d", prefix, i);
  return text;
}

// While member i is written, exchanges its name with the link S<i> as fast
// as it can, so that the name is now the file, now a link to the victim;
// moves on once member i + 1 appears. Returns the number of exchanges.
int race(int folder, int count, const std::atomic<bool>& stop) {
  int exchanges = 0;
  for (int i = 0; i < count && !stop; ++i) {
    std::string name = numbered("R", i), link = numbered("S", i), next = numbered("R", i + 1);
    do {
      for (int k = 0; k < 8; ++k) {
        exchanges += renameat2(folder, name.c_str(), folder, link.c_str(), RENAME_EXCHANGE) == 0;
      }
    } while (!stop &&
             (i + 1 == count || faccessat(folder, next.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0));
  }
  return exchanges;
}

// The destination lies 400 folders deep: every look-up of a member's
// path walks them all, so between two look-ups of one name (a look, then a
// change by path) the racer has time to exchange it in most runs.
TEST(ChmodRace, ALinkSwappedInAtAReadOnlyMembersNameNeverPassesOnItsMode) {
  constexpr int kMembers = 150;
  constexpr int kDepth = 400;
  std::vector<MemberRecipe> members;
  for (int i = 0; i < kMembers; ++i) {
    MemberRecipe m{numbered("R", i), "read-only member " + std::to_string(i)};
    m.attributes = 0x21;
    members.push_back(m);
  }
  Sandbox box(members);
  write_file(box.path("outside/victim.txt"), "its mode must stay\n", 0644);
  std::string destination, deep;
  for (int i = 0; i < kDepth; ++i) destination += "A\\", deep += "A/";
  destination += "OUT", deep += "OUT";
  for (size_t at = deep.find('/'); at != std::string::npos; at = deep.find('/', at + 1)) {
    mkdir(box.path(deep.substr(0, at)).c_str(), 0755);
  }
  ASSERT_EQ(mkdir(box.path(deep).c_str(), 0755), 0);
  for (int i = 0; i < kMembers; ++i) {
    fs::create_symlink(box.path("outside/victim.txt"), box.path(deep + "/" + numbered("S", i)));
  }
  int folder = open(box.path(deep).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  if (renameat2(folder, "S000", folder, "S001", RENAME_EXCHANGE) != 0) {
    close(folder);
    GTEST_SKIP() << "no RENAME_EXCHANGE on this file system";
  }
  TreeState before = tree_state(box.path("outside"));
  std::atomic<bool> stop{false};
  int exchanges = 0;
  std::thread racer([&] { exchanges = race(folder, kMembers, stop); });
  ProcessResult r = extract(Runner::program, box, box.dir.path(), destination);
  stop = true;
  racer.join();
  close(folder);
  ASSERT_TRUE(ended(r));
  EXPECT_EQ(r.exit_code, 0) << shown(r);
  EXPECT_EQ(changes(before, tree_state(box.path("outside"))), "");
  EXPECT_GT(exchanges, 0);
  std::printf("[ racer    ] %d exchanges over %d read-only members\n", exchanges, kMembers);
}

// --- Two extractions into one place ---

TEST(ConcurrentRuns, TwoOverwritingRunsIntoOneDestinationBothSucceed) {
  std::vector<MemberRecipe> members;
  std::map<std::string, std::string> expected;
  for (int d = 0; d < 16; ++d) {
    std::string folder = numbered("D", d);
    for (const std::string& leaf : {std::string("F1.TXT"), std::string("E\\G\\F2.TXT")}) {
      members.push_back({folder + "\\" + leaf, "data of " + folder + " " + leaf});
      std::string host = folder + "/" + leaf;
      std::replace(host.begin(), host.end(), '\\', '/');
      expected[host] = members.back().data;
    }
  }
  Sandbox box(members);
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string destination = numbered("OUT", round);
    ProcessResult results[2];
    parallel_for(
        2, [&](int i) { results[i] = extract(Runner::program, box, box.dir.path(), destination); },
        2);
    for (const ProcessResult& r : results) {
      ASSERT_TRUE(ended(r));
      EXPECT_EQ(r.exit_code, 0) << shown(r);
      EXPECT_TRUE(contains(r.out, kAllOk)) << shown(r);
    }
    std::map<std::string, std::string> files;
    for (const std::string& name : list_tree(box.path(destination))) {
      std::string path = entry_path(box.path(destination), name);
      if (name.back() != '/') files[name] = fs::is_regular_file(path) ? read_file(path) : "?";
    }
    EXPECT_EQ(files, expected);
  }
}

}  // namespace
}  // namespace kx7::testing
