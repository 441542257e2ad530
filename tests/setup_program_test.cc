// The setup program through the real program: without COMSPEC (as on every
// Linux host) the two command lines are carried out by the host itself:
// SEASTART runs from the destination with the destination as its argument,
// then every SEASTART.* there is removed, and neither step follows a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/sfx_runs.h"

namespace kx7::testing {
namespace {

namespace fs = std::filesystem;

// Runs an archive of `members` that asks for the setup program, in a fresh
// folder, with destination OUT.
struct SetupRun {
  explicit SetupRun(const std::vector<MemberRecipe>& members, const std::string& plant = "") {
    ArchiveRecipe recipe;
    recipe.stream = compressed(members);
    recipe.file_count = static_cast<uint32_t>(members.size());
    recipe.run_seastart = 1;
    write_file(dir.path() + "/archive.bin", make_archive(recipe), 0755);
    fs::create_directory(dir.path() + "/OUT");
    if (!plant.empty()) write_file(dir.path() + "/outside.sh", plant, 0755);
  }
  ProcessResult run(std::vector<std::string> env = {}) {
    return run_sfx(dir.path() + "/archive.bin", {"out"}, dir.path(), "", 20000, env);
  }
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  TempDir dir;
};

constexpr char kAllOk[] = "Everything went OK\n";

TEST(SetupProgram, RunsFromTheDestinationAsScriptProgramOrShellTextThenIsRemoved) {
  std::string echo = read_file("/bin/echo");
  struct Case {
    const char* what;
    std::string name;
    std::string contents;
    std::string expected;  // on standard output, right after the final line
  };
  const Case cases[] = {
      {"#! script", "SEASTART", "#!/bin/sh\necho \"script in $1, $# argument\"\n",
       "script in OUT/, 1 argument\n"},
      {"shell text", "seastart.sh", "echo \"text in $1\"\n", "text in OUT/\n"},
      {"ELF program", "SeaStart", echo, "OUT/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetupRun s({{c.name, c.contents}, {"KEEP.TXT", "kept"}, {"SEASTART.CFG", "settings"}});
    ProcessResult r = s.run();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, std::string(kAllOk) + c.expected)) << r.out << r.err;
    EXPECT_EQ(list_tree(s.path("OUT")), (std::vector<std::string>{"KEEP.TXT"}));
  }
}

// Only SEASTART and SEASTART.SH run; DEL SEASTART.* takes files with that
// name and any extension, and nothing else.
TEST(SetupProgram, OnlyItsOwnNamesRunAndAreRemoved) {
  SetupRun s({{"SEASTART.BAT", "echo never\n"},
              {"SEASTARTER", "other"},
              {"SEASTART.D\\INNER", "in a folder named like it"},
              {"A\\SEASTART", "echo not in the destination itself\n"}});
  ProcessResult r = s.run();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.size() >= sizeof kAllOk - 1 &&
              r.out.compare(r.out.size() - (sizeof kAllOk - 1), std::string::npos, kAllOk) == 0)
      << r.out;
  EXPECT_EQ(list_tree(s.path("OUT")), (std::vector<std::string>{"A/", "A/SEASTART", "SEASTART.D/",
                                                                "SEASTART.D/INNER", "SEASTARTER"}));
}

// A SEASTART that is a link, planted in the destination, is neither run
// nor followed: the link goes, its target stays as it was.
TEST(SetupProgram, ALinkIsNeitherRunNorFollowed) {
  SetupRun s({{"KEEP.TXT", "kept"}}, "#!/bin/sh\necho planted ran\n");
  ASSERT_EQ(symlink("../outside.sh", s.path("OUT/SEASTART").c_str()), 0);
  ProcessResult r = s.run();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "planted ran")) << r.out;
  EXPECT_EQ(list_tree(s.path("OUT")), (std::vector<std::string>{"KEEP.TXT"}));
  EXPECT_EQ(read_file(s.path("outside.sh")), "#!/bin/sh\necho planted ran\n");
}

// With COMSPEC the interpreter gets both command lines, as written.
TEST(SetupProgram, WithComspecTheInterpreterRunsBothLines) {
  SetupRun s(std::vector<MemberRecipe>{{"SEASTART", "#!/bin/sh\necho host ran it\n"}});
  write_file(s.path("com.sh"), "#!/bin/sh\necho \"interpreter: $1 $2\"\n", 0755);
  ProcessResult r = s.run({"COMSPEC=" + s.path("com.sh")});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, std::string(kAllOk) + "interpreter: /c OUT\\SEASTART OUT\\\n" +
                                  "interpreter: /c DEL OUT\\SEASTART.* > NUL\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "host ran it"));
  EXPECT_EQ(list_tree(s.path("OUT")), (std::vector<std::string>{"SEASTART"}));
}

}  // namespace
}  // namespace kx7::testing
