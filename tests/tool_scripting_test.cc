// The archive tool in scripts: what create leaves out and settles around
// its output, reproducible times, and output that must reach its reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/tool_process.h"

#ifdef KX7_TOOL_PATH

namespace kx7 {
namespace {

using testing::ProcessResult;
using testing::put_file;
using testing::read_file;
using testing::TempDir;

class ToolScriptingTest : public ::testing::Test {
 protected:
  ProcessResult kx7(const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
    return testing::run_tool(args, dir.path(), "C", env);
  }
  // The member lines of `kx7 list`, without the heads and the total.
  std::string members(const std::string& archive, const std::vector<std::string>& env = {}) {
    const ProcessResult r = kx7({"list", archive}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const size_t first = r.out.find('\n') + 1;
    const size_t total = r.out.rfind('\n', r.out.size() - 2) + 1;
    return r.out.substr(first, total - first);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      found.push_back(e.path().filename());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  TempDir dir;
};

// Run twice in the same folder, create leaves its own archive (and the
// volume files of the one it replaces) out of the walk, as tar does.
TEST_F(ToolScriptingTest, CreateLeavesItsOwnArchiveOut) {
  put_file(dir.file("a.txt"), testing::random_bytes(200, 1));
  ASSERT_TRUE(testing::stamp(dir.file("a.txt")));
  std::string notes;
  for (int run = 0; run < 2; ++run) {
    const ProcessResult r = kx7({"create", "-o", "a.sfx", "--volume-size", "64", "."});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, notes);
    notes.clear();
    for (const std::string& name : names()) {
      if (name != "a.txt") {
        notes += "kx7: note: leaving out \"./" + name + "\": it is " +
                 (name == "a.sfx" ? "the archive" : "a volume file of the archive") +
                 " being written\n";
      }
    }
  }
  EXPECT_EQ(members("a.sfx"), "       200  2001-09-09 01:46:40  ---a  a.txt\n");
}

TEST_F(ToolScriptingTest, ExcludeLeavesEntriesOut) {
  for (const char* name :
       {"in/a.c", "in/a.o", "in/sub/b.o", "in/build/x", "in/sub/build/y", "in/keep/build.txt"}) {
    put_file(dir.file(name), "x");
    ASSERT_TRUE(testing::stamp(dir.file(name)));
  }
  const struct {
    std::vector<std::string> excludes;
    const char* names;
  } cases[] = {
      {{"*.o"}, "in\\a.c in\\build\\x in\\keep\\build.txt in\\sub\\build\\y "},
      {{"build", "*.o"}, "in\\a.c in\\keep\\build.txt "},
      {{"in/sub"}, "in\\a.c in\\a.o in\\build\\x in\\keep\\build.txt "},
      {{"in/*/build"}, "in\\a.c in\\a.o in\\build\\x in\\keep\\build.txt in\\sub\\b.o "},
      {{"in"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"create", "-o", "a.sfx", "in"};
    for (const std::string& pattern : c.excludes) args.insert(args.end(), {"--exclude", pattern});
    SCOPED_TRACE(args.back());
    const ProcessResult r = kx7(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string listed;
    const std::string lines = std::string(c.names).empty() ? "" : members("a.sfx");
    for (size_t at = 0; (at = lines.find("---a  ", at)) != std::string::npos;) {
      at += 6;
      listed += lines.substr(at, lines.find('\n', at) - at) + " ";
    }
    EXPECT_EQ(listed, c.names);
  }
}

std::string volume(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "a.%03d", number);
  return name;
}

// Re-created with fewer volumes, the archive's old volume files beyond the
// new last one go; a file named like one that the replaced archive did not
// name stays, with a warning.
TEST_F(ToolScriptingTest, StaleVolumesOfTheReplacedArchiveGo) {
  const auto create = [&](size_t size) {
    put_file(dir.file("in/noise"), testing::random_bytes(size, 1));
    const ProcessResult r = kx7({"create", "-o", "a.sfx", "--volume-size", "128", "in"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r;
  };
  create(700);
  const int old_volumes = static_cast<int>(names().size()) - 2;  // beside a.sfx and in
  ASSERT_GE(old_volumes, 4);
  put_file(dir.file("a.999"), "not a volume");
  ProcessResult r = create(150);
  const int volumes = static_cast<int>(names().size()) - 3;
  ASSERT_LT(volumes, old_volumes);
  std::string notes;
  for (int n = volumes + 1; n <= old_volumes; ++n) {
    notes += "kx7: note: removed \"" + volume(n) + "\", a volume file of the archive replaced\n";
  }
  EXPECT_EQ(r.err, notes);
  EXPECT_TRUE(std::filesystem::exists(dir.file("a.999")));
  EXPECT_EQ(kx7({"test", "a.sfx"}).exit_code, 0);

  // Right behind the last volume, a file that only looks like one stays.
  put_file(dir.file(volume(volumes + 1)), "mine");
  r = create(150);
  EXPECT_EQ(r.err, "kx7: warning: \"" + volume(volumes + 1) +
                       "\" is left in place: it is named like a volume file of this archive "
                       "but is none of its volumes\n");
  EXPECT_EQ(read_file(dir.file(volume(volumes + 1))), "mine");
}

TEST_F(ToolScriptingTest, RunSeastartWithoutTheMemberWarns) {
  put_file(dir.file("in/readme"), "x");
  put_file(dir.file("setup/SEASTART.SH"), "echo hi\n");
  ProcessResult r = kx7({"create", "-o", "a.sfx", "--run-seastart", "in"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "kx7: warning: --run-seastart: the archive holds no SEASTART member at its "
            "top, so the extractor will find nothing to run\n");
  r = kx7({"create", "-o", "a.sfx", "--run-seastart", "setup/SEASTART.SH", "in"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(ToolScriptingTest, VolumeSizeTakesGigabytes) {
  put_file(dir.file("f"), "x");
  EXPECT_EQ(kx7({"create", "-o", "a.sfx", "--volume-size", "1G", "f"}).exit_code, 0);
  const ProcessResult r = kx7({"create", "-o", "a.sfx", "--volume-size", "99999999999G", "f"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "kx7: volume size 99999999999G is too large\n");
}

// With --utc and a fixed newest time the same tree gives the same bytes in
// any time zone; in local time (the default) it does not.
TEST_F(ToolScriptingTest, UtcAndSourceDateEpochGiveTheSameBytesAnywhere) {
  put_file(dir.file("in/old"), "old");
  put_file(dir.file("in/new"), "new");
  ASSERT_TRUE(testing::stamp(dir.file("in/old")));              // 2001-09-09 01:46:40 UTC
  ASSERT_TRUE(testing::stamp(dir.file("in/new"), 1600000000));  // 2020-09-13 12:26:40 UTC
  const std::string epoch = "SOURCE_DATE_EPOCH=1262304000";     // 2010-01-01 00:00:00 UTC
  std::vector<std::string> archives;
  for (const char* zone : {"TZ=EST5", "TZ=JST-9"}) {
    for (const bool utc : {true, false}) {
      const std::string name = std::string(zone + 3) + (utc ? "-utc" : "-local") + ".sfx";
      std::vector<std::string> args = {"create", "-o", name, "in"};
      if (utc) args.push_back("--utc");
      const ProcessResult r = kx7(args, {zone, epoch});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      archives.push_back(read_file(dir.file(name)));
    }
  }
  EXPECT_TRUE(archives[0] == archives[2]);
  EXPECT_FALSE(archives[1] == archives[3]);
  EXPECT_EQ(members("EST5-utc.sfx"),
            "         3  2010-01-01 00:00:00  ---a  in\\new\n"
            "         3  2001-09-09 01:46:40  ---a  in\\old\n");
  EXPECT_EQ(members("JST-9-local.sfx"),
            "         3  2010-01-01 09:00:00  ---a  in\\new\n"
            "         3  2001-09-09 10:46:40  ---a  in\\old\n");
}

TEST_F(ToolScriptingTest, MtimeClampsStoredTimes) {
  put_file(dir.file("in/old"), "old");
  put_file(dir.file("in/new"), "new");
  ASSERT_TRUE(testing::stamp(dir.file("in/old")));
  ASSERT_TRUE(testing::stamp(dir.file("in/new"), 1600000000));
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> env;
    const char* new_time;
  } cases[] = {
      {{"--mtime", "@1262304000"}, {}, "2010-01-01 00:00:00"},
      {{"--mtime", "2005-06-07T08:09:10Z"}, {"TZ=JST-9"}, "2005-06-07 17:09:10"},
      {{"--mtime", "2005-06-07 08:09"}, {"TZ=JST-9"}, "2005-06-07 08:09:00"},
      {{"--utc", "--mtime", "2005-06-07"}, {"TZ=JST-9"}, "2005-06-07 00:00:00"},
      {{"--mtime", "2005-06-07"}, {"SOURCE_DATE_EPOCH=1262304000"}, "2005-06-07 00:00:00"},
      {{}, {"SOURCE_DATE_EPOCH="}, "2020-09-13 12:26:40"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"create", "-o", "a.sfx", "in"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(c.options.empty() ? "(none)" : c.options.back());
    const ProcessResult r = kx7(args, c.env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string listed = members("a.sfx", c.env);
    EXPECT_EQ(listed.substr(12, 19), c.new_time) << listed;
  }
  for (const auto& [option, env] :
       std::vector<std::pair<std::string, std::string>>{{"--mtime=yesterday", ""},
                                                        {"--mtime=2005-13-01", ""},
                                                        {"--mtime=@12x", ""},
                                                        {"--utc", "SOURCE_DATE_EPOCH=soon"}}) {
    const ProcessResult r = kx7({"create", "-o", "b.sfx", option, "in"}, {env});
    EXPECT_EQ(r.exit_code, 1) << option;
    EXPECT_NE(r.err, "") << option;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("b.sfx")));
}

// Output lost on a full device is an error (exit 2), not a success.
TEST_F(ToolScriptingTest, FailedStandardOutputIsAnError) {
  put_file(dir.file("f"), "x");
  ASSERT_EQ(kx7({"create", "-o", "a.sfx", "f"}).exit_code, 0);
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  for (const std::string command :
       {"list a.sfx", "test a.sfx", "info a.sfx", "--help", "create -o b.sfx f"}) {
    testing::ProcessRecipe recipe;
    recipe.program = "/bin/sh";
    recipe.argv = {"sh", "-c", std::string(KX7_TOOL_PATH) + " " + command + " > /dev/full"};
    recipe.env = {"LC_ALL=C", "TZ=UTC"};
    recipe.cwd = dir.path();
    const ProcessResult r = testing::run_process(recipe);
    EXPECT_EQ(r.exit_code, 2) << command;
    EXPECT_EQ(r.err, "kx7: cannot write to standard output: No space left on device\n") << command;
  }
}

}  // namespace
}  // namespace kx7

#endif  // KX7_TOOL_PATH
