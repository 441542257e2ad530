// The archive tool in scripts: what create leaves out and settles around
// its output, reproducible times, output that must reach its reader, the
// JSON documents and the choice of members by pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "container/strong_checksum.h"
#include "tests/support/archive_builder.h"
#include "tests/support/sfx_runs.h"
#include "tests/tool_process.h"
#include "tools/archive_record.h"

#ifdef KX7_TOOL_PATH

namespace kx7 {
namespace {

using testing::ProcessResult;
using testing::put_file;
using testing::read_file;
using testing::TempDir;

// Runs the tool in a folder of its own for each test, as gtest builds a new fixture object every
// time. The tool's working folder is that folder, so "a.sfx" in an argument list and
// dir.file("a.sfx") in a check are the same file.
class ToolScriptingTest : public ::testing::Test {
 protected:
  ProcessResult kx7(const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
    // The locale is fixed to C; an entry of env, such as a TZ, takes the place of the fixed one
    // with the same name.
    return testing::run_tool(args, dir.path(), "C", env);
  }
  // The member lines of `kx7 list`, without the heads and the total.
  std::string members(const std::string& archive, const std::vector<std::string>& env = {}) {
    const ProcessResult r = kx7({"list", archive}, env);
    // An EXPECT, since gtest's ASSERT macros need a function that returns void and this one
    // returns the lines.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const size_t first = r.out.find('\n') + 1;
    // The search starts one character before the final newline, so it finds the end of the last
    // member line. For "H\nm1\nT\n" first is 2 and total is 5, which leaves "m1\n".
    const size_t total = r.out.rfind('\n', r.out.size() - 2) + 1;
    return r.out.substr(first, total - first);
  }
  // Only the top level is read: a folder counts as one name, whatever it holds. Several tests
  // below count volume files by the size of this list.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      found.push_back(e.path().filename());
    }
    // A directory iterator promises no order, and the callers compare or walk the names in sorted
    // order.
    std::sort(found.begin(), found.end());
    return found;
  }
  TempDir dir;
};

// Run twice in the same folder, create leaves its own archive (and the
// volume files of the one it replaces) out of the walk, as tar does.
TEST_F(ToolScriptingTest, CreateLeavesItsOwnArchiveOut) {
  // Random bytes hardly compress, so 200 of them need more than one volume of 64 bytes.
  put_file(dir.file("a.txt"), testing::random_bytes(200, 1));
  ASSERT_TRUE(testing::stamp(dir.file("a.txt")));
  std::string notes;
  // The first run finds a.txt alone and must print no note. What it leaves in the folder then
  // gives the notes that the second run has to print.
  for (int run = 0; run < 2; ++run) {
    const ProcessResult r = kx7({"create", "-o", "a.sfx", "--volume-size", "64", "."});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Compared before the notes are rebuilt: at this point they still describe the folder as it
    // was when this run began.
    EXPECT_EQ(r.err, notes);
    notes.clear();
    // Sorted names put a.001 and its followers before a.sfx, which is the order the notes are
    // expected in.
    for (const std::string& name : names()) {
      if (name != "a.txt") {
        notes += "kx7: note: leaving out \"./" + name + "\": it is " +
                 (name == "a.sfx" ? "the archive" : "a volume file of the archive") +
                 " being written\n";
      }
    }
  }
  // Had the second run packed its own earlier output, more lines than this one would be listed.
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
      {{"*.o"}, "in/a.c in/build/x in/keep/build.txt in/sub/build/y "},
      {{"build", "*.o"}, "in/a.c in/keep/build.txt "},
      {{"in/sub"}, "in/a.c in/a.o in/build/x in/keep/build.txt "},
      {{"in/*/build"}, "in/a.c in/a.o in/build/x in/keep/build.txt in/sub/b.o "},
      {{"in"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"create", "-o", "a.sfx", "in"};
    // Every pattern gets an --exclude of its own, placed behind the path: options are taken after
    // paths too.
    for (const std::string& pattern : c.excludes) args.insert(args.end(), {"--exclude", pattern});
    SCOPED_TRACE(args.back());
    const ProcessResult r = kx7(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string listed;
    const std::string lines = std::string(c.names).empty() ? "" : members("a.sfx");
    // The attribute column and its two blanks are six characters, and the name runs from there to
    // the end of the line. This finds only members whose sole attribute is archive, which holds
    // for files put in place with mode 0644.
    for (size_t at = 0; (at = lines.find("---a  ", at)) != std::string::npos;) {
      at += 6;
      listed += lines.substr(at, lines.find('\n', at) - at) + " ";
    }
    EXPECT_EQ(listed, c.names);
  }
}

std::string volume(int number) {
  char name[16];
  // The number is padded to at least three digits: 7 gives "a.007" and 1000 gives "a.1000". Even
  // the longest int fits the sixteen bytes.
  std::snprintf(name, sizeof name, "a.%03d", number);
  return name;
}

// Re-created with fewer volumes, the archive's old volume files beyond the
// new last one go; a file named like one that the replaced archive did not
// name stays, with a warning.
TEST_F(ToolScriptingTest, StaleVolumesOfTheReplacedArchiveGo) {
  // Packs the one file in/noise at a given size over the same archive name. The number of volumes
  // therefore follows from the size alone, and each call replaces the archive of the call before.
  const auto create = [&](size_t size) {
    put_file(dir.file("in/noise"), testing::random_bytes(size, 1));
    const ProcessResult r = kx7({"create", "-o", "a.sfx", "--volume-size", "128", "in"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r;
  };
  create(700);
  const int old_volumes = static_cast<int>(names().size()) - 2;  // beside a.sfx and in
  // Enough volumes are needed here for the smaller archive to leave some of them behind.
  ASSERT_GE(old_volumes, 4);
  put_file(dir.file("a.999"), "not a volume");
  ProcessResult r = create(150);
  // One more than above is taken off, because a.999 is now in the folder too.
  const int volumes = static_cast<int>(names().size()) - 3;
  // Without fewer volumes the loop below would expect no notes and the test would show nothing.
  ASSERT_LT(volumes, old_volumes);
  std::string notes;
  // Going from six volumes to two, for instance, must report a.003 to a.006, in rising order.
  for (int n = volumes + 1; n <= old_volumes; ++n) {
    notes += "kx7: note: removed \"" + volume(n) + "\", a volume file of the archive replaced\n";
  }
  // The match is exact, so a.999, far behind the last volume, is kept without a word.
  EXPECT_EQ(r.err, notes);
  EXPECT_TRUE(std::filesystem::exists(dir.file("a.999")));
  // The new archive must still read through with the old volume files gone.
  EXPECT_EQ(kx7({"test", "a.sfx"}).exit_code, 0);

  // Right behind the last volume, a file that only looks like one stays.
  put_file(dir.file(volume(volumes + 1)), "mine");
  // The same size gives the same number of volumes, so the file just put in place has the next
  // number, one that the archive being replaced did not use.
  r = create(150);
  // Only the file directly behind the last volume is warned about; a.999 is still there and goes
  // unmentioned.
  EXPECT_EQ(r.err, "kx7: warning: \"" + volume(volumes + 1) +
                       "\" is left in place: it is named like a volume file of this archive "
                       "but is none of its volumes\n");
  // The content is compared as well, since a file overwritten by create would also exist.
  EXPECT_EQ(read_file(dir.file(volume(volumes + 1))), "mine");
}

TEST_F(ToolScriptingTest, RunSeastartWithoutTheMemberWarns) {
  put_file(dir.file("in/readme"), "x");
  put_file(dir.file("setup/SEASTART.SH"), "echo hi\n");
  ProcessResult r = kx7({"create", "-o", "a.sfx", "--run-seastart", "in"});
  // The warning does not turn into a failure: the archive is made and the exit code stays 0.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "kx7: warning: --run-seastart: the archive holds no SEASTART member at its "
            "top, so the extractor will find nothing to run\n");
  // A file named by its path is stored under its last component, so this one lands at the top of
  // the archive. That the warning goes also shows that SEASTART.SH counts as a SEASTART member.
  r = kx7({"create", "-o", "a.sfx", "--run-seastart", "setup/SEASTART.SH", "in"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(ToolScriptingTest, VolumeSizeTakesGigabytes) {
  put_file(dir.file("f"), "x");
  EXPECT_EQ(kx7({"create", "-o", "a.sfx", "--volume-size", "1G", "f"}).exit_code, 0);
  // Even at 10^9 bytes to the G this is about 10^20, beyond the 1.8 * 10^19 that 64 bits hold. It
  // must be refused, not wrapped round to some small size.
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
  // The limit lies between the two time stamps, so in/new is brought down to it while in/old keeps
  // its own time.
  const std::string epoch = "SOURCE_DATE_EPOCH=1262304000";     // 2010-01-01 00:00:00 UTC
  std::vector<std::string> archives;
  // In this notation the sign is turned round: EST5 is five hours behind UTC and JST-9 nine hours
  // ahead.
  for (const char* zone : {"TZ=EST5", "TZ=JST-9"}) {
    for (const bool utc : {true, false}) {
      // The offset of 3 steps over "TZ=", which gives names such as EST5-utc.sfx.
      const std::string name = std::string(zone + 3) + (utc ? "-utc" : "-local") + ".sfx";
      std::vector<std::string> args = {"create", "-o", name, "in"};
      if (utc) args.push_back("--utc");
      const ProcessResult r = kx7(args, {zone, epoch});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      // The order is EST5 with --utc, EST5 local, JST-9 with --utc, JST-9 local. The comparisons
      // below therefore pair 0 with 2 and 1 with 3.
      archives.push_back(read_file(dir.file(name)));
    }
  }
  // Comparing inside EXPECT_TRUE keeps whole binary archives out of the failure message, where
  // EXPECT_EQ would print them.
  EXPECT_TRUE(archives[0] == archives[2]);
  EXPECT_FALSE(archives[1] == archives[3]);
  EXPECT_EQ(members("EST5-utc.sfx"),
            "         3  2010-01-01 00:00:00  ---a  in/new\n"
            "         3  2001-09-09 01:46:40  ---a  in/old\n");
  // The listing runs with TZ=UTC and still shows 09:00: the stored time is the wall clock of the
  // zone that create ran in, and list prints it unconverted.
  EXPECT_EQ(members("JST-9-local.sfx"),
            "         3  2010-01-01 09:00:00  ---a  in/new\n"
            "         3  2001-09-09 10:46:40  ---a  in/old\n");
}

TEST_F(ToolScriptingTest, MtimeClampsStoredTimes) {
  put_file(dir.file("in/old"), "old");
  put_file(dir.file("in/new"), "new");
  ASSERT_TRUE(testing::stamp(dir.file("in/old")));
  ASSERT_TRUE(testing::stamp(dir.file("in/new"), 1600000000));
  // new_time is what in/new must show. A trailing Z means UTC, so 08:09:10Z is stored as 17:09:10
  // nine hours ahead, while a time without it is local, or UTC under --utc. --mtime wins over
  // SOURCE_DATE_EPOCH, and an empty variable counts as unset.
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
    // in/new sorts before in/old, so its line is first. The size takes ten columns and two blanks
    // follow, which puts the 19 characters of date and time at offset 12.
    EXPECT_EQ(listed.substr(12, 19), c.new_time) << listed;
  }
  // A word, a thirteenth month, trailing letters behind a number and a bad variable are all
  // refused. In the last row --utc is sound, and the environment alone causes the error.
  for (const auto& [option, env] :
       std::vector<std::pair<std::string, std::string>>{{"--mtime=yesterday", ""},
                                                        {"--mtime=2005-13-01", ""},
                                                        {"--mtime=@12x", ""},
                                                        {"--utc", "SOURCE_DATE_EPOCH=soon"}}) {
    const ProcessResult r = kx7({"create", "-o", "b.sfx", option, "in"}, {env});
    EXPECT_EQ(r.exit_code, 1) << option;
    EXPECT_NE(r.err, "") << option;
  }
  // None of the refused runs may have begun an archive.
  EXPECT_FALSE(std::filesystem::exists(dir.file("b.sfx")));
}

// Output lost on a full device is an error (exit 2), not a success.
TEST_F(ToolScriptingTest, FailedStandardOutputIsAnError) {
  put_file(dir.file("f"), "x");
  ASSERT_EQ(kx7({"create", "-o", "a.sfx", "f"}).exit_code, 0);
  // Every write to this Linux device fails with "no space left", which no ordinary file does on
  // demand.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  for (const std::string command :
       {"list a.sfx", "test a.sfx", "info a.sfx", "--help", "create -o b.sfx f"}) {
    // A shell is started here, not the tool itself, because the redirection to the device has to
    // be set up by someone.
    testing::ProcessRecipe recipe;
    recipe.program = "/bin/sh";
    recipe.argv = {"sh", "-c", std::string(KX7_TOOL_PATH) + " " + command + " > /dev/full"};
    recipe.env = {"LC_ALL=C", "TZ=UTC"};
    recipe.cwd = dir.path();
    const ProcessResult r = testing::run_process(recipe);
    EXPECT_EQ(r.exit_code, 2) << command;
    // An exact match: the loss is reported once, with the system's own text for the error. For
    // create, too, the summary line is output that must arrive.
    EXPECT_EQ(r.err, "kx7: cannot write to standard output: No space left on device\n") << command;
  }
}

// --- JSON and member selection ---

using testing::MemberRecipe;

// A made archive: a sound member, one the extractor skips, a folder's name
// and a damaged member, all dated 1996-04-21 02:37:00.
const std::vector<MemberRecipe> kOddMembers = {
    {"DOCS\\A.TXT", "abc"},
    {"..\\UP", "x", 0x01},
    {"DIR\\", ""},
    {"DOCS\\B\x82.TXT", "damaged", 0x22, 0x10000},
};

// Checks a document against the schema that tools/README.md describes.
void expect_schema(const std::string& document) {
  // The skip returns from this helper only. The calling test goes on with its other checks and is
  // then reported as skipped unless one of them fails.
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
  testing::ProcessRecipe recipe;
  recipe.program = "/usr/bin/python3";
  recipe.argv = {"python3", KX7_FIXTURES "/../tool_json_check.py",
                 KX7_FIXTURES "/../../tools/json-schema.json"};
  // A UTF-8 locale lets Python read names outside ASCII from its standard input.
  recipe.env = {"LC_ALL=C.UTF-8"};
  recipe.stdin_bytes = document;
  const ProcessResult r = testing::run_process(recipe);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err << document;
}

// Builds the text of one member as the JSON document prints it, for archives without an extension
// record. The name must be given in host style, and attributes is the ready-made run of four
// flags.
std::string member_json(const std::string& name, const MemberRecipe& m, const char* attributes,
                        bool sound, const char* extraction) {
  // Both date forms are the same moment: (1996 - 1980) * 512 + 4 * 32 + 21 is 8341, and 2 * 2048 +
  // 37 * 32 is 5280. The check is taken with the member's check_xor applied, so a damaged member
  // shows the altered value, not that of its data.
  return "    {\"name\": \"" + name + "\", \"size\": " + std::to_string(m.data.size()) +
         ", \"modified\": \"1996-04-21T02:37:00\", \"dos_date\": 8341, \"dos_time\": 5280, "
         "\"attributes\": {" +
         attributes + ", \"word\": " + std::to_string(m.attributes) +
         "}, \"check\": " + std::to_string(testing::member_check(m.data) ^ m.check_xor) +
         ", \"sound\": " + (sound ? "true" : "false") + ", \"extraction\": \"" + extraction +
         "\", \"kind\": null, \"mode\": null, \"mtime\": null, \"link_target\": null, "
         "\"blake2b\": null}";
}

TEST_F(ToolScriptingTest, ListAndTestAsJson) {
  const std::string archive = testing::archive_of(testing::compressed(kOddMembers));
  testing::write_file(dir.file("odd.sfx"), archive, 0755);
  const char* const plain =
      R"("read_only": false, "hidden": false, "system": false, "archive": true)";
  // The entire document is spelled out, layout included. The total of 11 is 3 + 1 + 0 + 7 bytes,
  // so skipped and damaged members count too. Byte 0x82 is é in CP437 and comes out as UTF-8
  // although the locale is C.
  const std::string expected =
      "{\n  \"archive\": \"odd.sfx\",\n  \"members\": [\n" +
      member_json("DOCS/A.TXT", kOddMembers[0], plain, true, "written") + ",\n" +
      member_json("../UP", kOddMembers[1],
                  R"("read_only": true, "hidden": false, "system": false, "archive": false)", true,
                  "skipped") +
      ",\n" + member_json("DIR/", kOddMembers[2], plain, true, "stops") + ",\n" +
      member_json("DOCS/B\xC3\xA9.TXT", kOddMembers[3],
                  R"("read_only": false, "hidden": true, "system": false, "archive": true)", false,
                  "written") +
      "\n  ],\n  \"files\": 4,\n  \"total_size\": 11,\n  \"compressed_size\": " +
      std::to_string(archive.size() - testing::ArchiveRecipe().header_offset - 37) +
      ",\n  \"record\": \"none\",\n  \"stream_blake2b\": null,\n  \"sound\": false,\n  \"error\": "
      "null\n}\n";
  // Both commands must give the same document and fail alike, since both find the damaged member.
  for (const char* command : {"list", "test"}) {
    SCOPED_TRACE(command);
    const ProcessResult r = kx7({command, "--json", "odd.sfx"});
    EXPECT_EQ(r.exit_code, 13);
    EXPECT_EQ(r.err, "kx7: odd.sfx: 1 damaged member(s)\n");
    EXPECT_EQ(r.out, expected);
    expect_schema(r.out);
  }
  // Without the damaged member, test still fails at the folder's name.
  ProcessResult r = kx7({"test", "--json", "odd.sfx", "DOCS/A.TXT", "DIR", ".."});
  EXPECT_EQ(r.exit_code, 13);
  // "DIR" takes the name DIR/ and ".." takes ../UP, yet only the folder's name is counted: a
  // member that is merely skipped does not make test fail.
  EXPECT_EQ(r.err,
            "kx7: odd.sfx: 1 member(s) name a folder, not a file: extracting the archive ends "
            "there\n");
  r = kx7({"list", "--json", "odd.sfx", "DOCS/A*"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Counts and totals cover the chosen members only, and the damaged one outside the choice no
  // longer affects the exit code.
  EXPECT_NE(r.out.find("\n  \"files\": 1,\n  \"total_size\": 3,\n"), std::string::npos) << r.out;
  expect_schema(r.out);
}

// An archive that create made carries the extension record: each member's
// kind, mode, time in UTC and strong checksum, and the stream's.
TEST_F(ToolScriptingTest, JsonShowsTheExtensionRecord) {
  put_file(dir.file("in/a.txt"), "hello\n");
  ASSERT_EQ(kx7({"create", "-o", "a.sfx", "in"}).exit_code, 0);
  const ProcessResult r = kx7({"list", "--json", "a.sfx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_schema(r.out);
  // A plain array, so that sizeof gives the six bytes of the file with no terminating zero in the
  // digest.
  const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o', '\n'};
  const std::string digest = digest_hex(strong_digest(hello, sizeof hello));
  EXPECT_NE(r.out.find("\"kind\": \"file\", \"mode\": "), std::string::npos) << r.out;
  // The closing brace is part of the text searched for, so the digest must be the member's last
  // field.
  EXPECT_NE(r.out.find("\"link_target\": null, \"blake2b\": \"" + digest + "\"}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  \"record\": \"sound\",\n  \"stream_blake2b\": \""), std::string::npos)
      << r.out;
}

TEST_F(ToolScriptingTest, BrokenStreamStillGivesADocument) {
  // The stream is cut in half twice below: once with the rest expected in a volume file, once with
  // nothing to follow.
  const std::string stream = testing::compressed({{"A", std::string(5000, 'a')}, {"B", "b"}});
  // Its second half in a volume file that is not there.
  testing::write_file(dir.file("v.sfx"),
                      testing::archive_of(stream.substr(0, stream.size() / 2), 1), 0755);
  const ProcessResult missing = kx7({"test", "--json", "v.sfx"});
  // A file that cannot be opened gives 2, whereas the cut stream further down gives 13 for its
  // content.
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "kx7: cannot open volume file v.001: No such file or directory\n");
  // The same reason stands inside the document, so a script that reads only standard output still
  // learns it.
  EXPECT_NE(missing.out.find("\"sound\": false,\n  \"error\": \"cannot open volume file v.001: "),
            std::string::npos)
      << missing.out;
  expect_schema(missing.out);

  testing::write_file(dir.file("cut.sfx"), testing::archive_of(stream.substr(0, stream.size() / 2)),
                      0755);
  const ProcessResult r = kx7({"list", "--json", "cut.sfx"});
  EXPECT_EQ(r.exit_code, 13);
  EXPECT_NE(r.err.find("kx7: cut.sfx: "), std::string::npos) << r.err;
  // The break comes before the first member is complete, so none is counted, and the document is
  // still well formed.
  EXPECT_NE(r.out.find("\"files\": 0,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"sound\": false,\n  \"error\": \""), std::string::npos) << r.out;
  expect_schema(r.out);
}

TEST_F(ToolScriptingTest, InfoAsJson) {
  testing::write_file(dir.file("v.sfx"), testing::archive_of(testing::compressed(kOddMembers), 2),
                      0755);
  // An empty file is enough: the volume counts as present with size 0, while v.002 stays away.
  testing::write_file(dir.file("v.001"), "", 0644);
  const ProcessResult r = kx7({"info", "--json", "v.sfx"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "kx7: v.sfx: volume files are missing\n");
  // The stream holds four members, but the count shown is 1: info gives the header's field and
  // does not count what is in the stream.
  EXPECT_NE(r.out.find("  \"last_volume\": 2,\n  \"file_count\": 1,\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  \"extractor_version\": null,\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  \"volumes\": [\n"
                       "    {\"number\": 1, \"name\": \"v.001\", \"present\": true, \"size\": 0},\n"
                       "    {\"number\": 2, \"name\": \"v.002\", \"present\": false, \"size\": "
                       "null}\n  ],\n"),
            std::string::npos)
      << r.out;
  expect_schema(r.out);
}

// Patterns choose members by their host-style names; a pattern that chooses
// nothing is an error.
TEST_F(ToolScriptingTest, PatternsChooseMembers) {
  testing::write_file(dir.file("odd.sfx"),
                      testing::archive_of(testing::compressed(
                          {{"DOCS\\A.TXT", "abc"}, {"DOCS\\SUB\\C", "c"}, {"README", "r"}})),
                      0755);
  const struct {
    std::vector<std::string> patterns;
    const char* names;
  } cases[] = {
      {{"DOCS"}, "DOCS/A.TXT DOCS/SUB/C "},        {{"DOCS/*"}, "DOCS/A.TXT DOCS/SUB/C "},
      {{"*.TXT", "README"}, "DOCS/A.TXT README "}, {{"D*/S?B"}, "DOCS/SUB/C "},
      {{"DOCS/[AB].TXT"}, "DOCS/A.TXT "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"list", "odd.sfx"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    SCOPED_TRACE(c.patterns[0]);
    const ProcessResult r = kx7(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string listed;
    for (size_t at = 0; (at = r.out.find("---a  ", at)) != std::string::npos;) {
      at += 6;
      listed += r.out.substr(at, r.out.find('\n', at) - at) + " ";
    }
    EXPECT_EQ(listed, c.names);
  }
  ProcessResult r = kx7({"test", "odd.sfx", "README"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "odd.sfx: 1 file, 1 bytes, all sound\n");
  // "docs" misses DOCS because case matters. The one pattern that does match is still tested and
  // reported before the others are named, and the exit code is then 2.
  r = kx7({"test", "odd.sfx", "README", "docs", "*.doc"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "odd.sfx: 1 file, 1 bytes, all sound\n");
  EXPECT_EQ(r.err, "kx7: no member matches \"docs\", \"*.doc\"\n");
}

// A name without a CP437 form is stored under a stand-in, with its own
// name in the extension record: patterns take either.
TEST_F(ToolScriptingTest, PatternsMatchTheRecordsNames) {
  put_file(dir.file("in/\xE6\x97\xA5\xE6\x9C\xAC.txt"), "x");  // 日本.txt
  put_file(dir.file("in/b.txt"), "y");
  if (kx7({"create", "-o", "a.sfx", "in"}).exit_code != 0) {
    GTEST_SKIP() << "this create stores no name without a CP437 form";
  }
  // The first character of the name's own UTF-8 form and a star, which the name stored in its
  // place could not be relied on to match.
  const std::string pattern = "in/\xE6\x97\xA5*";
  ProcessResult r = kx7({"list", "--json", "a.sfx", pattern});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // in/b.txt is packed as well, so a count of 1 shows that the pattern made a choice.
  EXPECT_NE(r.out.find("\"files\": 1,"), std::string::npos) << r.out;
  r = kx7({"extract", "a.sfx", "-C", "out", pattern});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // On disk the file carries its own name again, not the one it was stored under.
  EXPECT_EQ(testing::list_tree(dir.file("out")),
            (std::vector<std::string>{"in/", "in/\xE6\x97\xA5\xE6\x9C\xAC.txt"}));
}

// kx7 test names the members that extracting leaves out, and why.
TEST_F(ToolScriptingTest, TestNamesTheMembersExtractionSkips) {
  testing::write_file(dir.file("odd.sfx"),
                      testing::archive_of(testing::compressed(
                          {{"A", "a"}, {"..\\UP", "x"}, {"C:\\X", "y"}, {"\\ROOT", "z"}})),
                      0755);
  const ProcessResult r = kx7({"test", "odd.sfx"});
  // Members that are left out are no damage, so the test succeeds.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string why =
      "\" is never extracted: its name is absolute, holds \":\" or has a \"..\" component\n";
  // One name for each reason: "..", a colon and a leading separator. The lines go to standard
  // output in archive order, and the total still counts all four as sound.
  EXPECT_EQ(r.out, "odd.sfx: member \"../UP" + why + "odd.sfx: member \"C:/X" + why +
                       "odd.sfx: member \"/ROOT" + why + "odd.sfx: 4 files, 4 bytes, all sound\n");
}

// kx7 extract takes patterns behind the destination (or -C DIR, the same
// as --target DIR): only the members they choose are written.
TEST_F(ToolScriptingTest, ExtractChoosesMembers) {
  for (const char* name : {"in/docs/a.txt", "in/docs/b.md", "in/src/c.cc"}) {
    // Each file holds its own path, so no two are alike.
    put_file(dir.file(name), name);
  }
  ASSERT_EQ(kx7({"create", "-o", "a.sfx", "in"}).exit_code, 0);
  ProcessResult r = kx7({"extract", "a.sfx", "-C", "out", "in/docs/*.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The count line gives all three files of the archive, though a single one is extracted.
  EXPECT_NE(r.out.find("There are 3 files in this archive\n\rExtracting in\\docs\\a.txt OK   \n"
                       "Everything went OK\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(testing::list_tree(dir.file("out")),
            (std::vector<std::string>{"in/", "in/docs/", "in/docs/a.txt"}));

  // Here no -C is given, so the first plain argument behind the archive is the destination and the
  // two after it are patterns.
  r = kx7({"extract", "a.sfx", "--quiet", "out2", "in/src", "in/docs/b.md"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      testing::list_tree(dir.file("out2")),
      (std::vector<std::string>{"in/", "in/docs/", "in/docs/b.md", "in/src/", "in/src/c.cc"}));

  // A few members are no installation: SEASTART is shown, not started.
  put_file(dir.file("SEASTART"), "#!/bin/sh\ntouch \"$1/ran\"\n", 0755);
  // If it were started, the script would leave a file named "ran" in the folder it is given; that
  // file is looked for below.
  ASSERT_EQ(kx7({"create", "-o", "s.sfx", "--run-seastart", "SEASTART", "in"}).exit_code, 0);
  r = kx7({"extract", "s.sfx", "-C", "out4", "SEASTART"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Everything went OK\nout4\\SEASTART out4\\\n"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out4/ran")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("out4/SEASTART")));

  // A pattern without a match does not hold up the others: in/src is written first, and the error
  // then shows in the exit code.
  r = kx7({"extract", "a.sfx", "--target", "out3", "in/src", "*.none"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "kx7: no member matches \"*.none\"\n");
  EXPECT_TRUE(std::filesystem::exists(dir.file("out3/in/src/c.cc")));
}

// On a terminal, kx7 extract shows a line of files done where the
// extractor shows none of its own (--quiet) and asks nothing (--yes).
TEST_F(ToolScriptingTest, ExtractProgressLineOnlyWhereNothingElseIsShown) {
  for (const char* name : {"in/a", "in/b", "in/c"}) put_file(dir.file(name), name);
  ASSERT_EQ(kx7({"create", "-o", "a.sfx", "in"}).exit_code, 0);
  // The tool gets a terminal here, unlike in kx7() above; the arguments follow the archive's name.
  const auto in_pty = [&](const std::vector<std::string>& args) {
    testing::ProcessRecipe recipe;
    recipe.program = KX7_TOOL_PATH;
    recipe.argv = {"kx7", "extract", "a.sfx"};
    recipe.argv.insert(recipe.argv.end(), args.begin(), args.end());
    recipe.env = {"LC_ALL=C", "TZ=UTC", "TERM=dumb"};
    recipe.cwd = dir.path();
    return testing::run_in_pty(recipe, {});
  };
  testing::PtyResult shown = in_pty({"--quiet", "--yes", "-C", "out"});
  EXPECT_EQ(shown.exit_code, 0) << shown.output;
  // One file of three is 33.3 percent. The leading return puts the text at the start of the line
  // again.
  EXPECT_NE(shown.output.find("\r 33.3%  1 of 3 files   "), std::string::npos) << shown.output;
  // Without --quiet the extractor prints its own line per file, and the count must stay away. The
  // files are there from the first run, which --yes lets it replace without a question.
  shown = in_pty({"--yes", "-C", "out"});
  EXPECT_EQ(shown.exit_code, 0) << shown.output;
  EXPECT_EQ(shown.output.find(" of 3 files"), std::string::npos) << shown.output;
  // The options are those that brought up the line before, so the missing terminal alone keeps it
  // away.
  const ProcessResult piped = kx7({"extract", "a.sfx", "--quiet", "--yes", "-C", "out"});
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace kx7

#endif  // KX7_TOOL_PATH
