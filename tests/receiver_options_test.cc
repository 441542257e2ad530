// The receiver's own options (the arguments that begin with "--") through
// the real program: each alone and beside the command line's own forms,
// wrong ones refused before anything is touched, --target's host paths,
// --list and --check against the archive tool's list and test, and
// --no-run in place of the setup program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/version.h"
#include "tests/support/archive_builder.h"
#include "tests/support/sfx_runs.h"

namespace kx7::testing {
namespace {

namespace fs = std::filesystem;

// Runs the self-extractor as a child process and judges it by exit code, output and the files it
// leaves. The program started is the bare extractor, while argument zero names the archive it is
// to read. Receiver puts the archive and the working folder side by side, so whatever appears in
// the working folder came from the run. Where the full output matters, the expected text often
// comes from a second run, by the plain command line or by the archive tool, instead of being
// spelled out. The comparisons with the tool are built only when KX7_TOOL_PATH is defined.
const std::string kSamples = std::string(KX7_FIXTURES) + "/samples";
constexpr char kAllOk[] = "Everything went OK\n";

// The exact text that follows a refused option on standard error and that opens the --help output.
// Argument zero is repeated as it was given, so callers must pass the same string they ran the
// program with.
std::string usage_lines(const std::string& argument0) {
  return "Usage: " + argument0 + " [-o] destination-directory\n       " + argument0 +
         " [--target DIR] [--yes | --never] [--quiet] [--no-run] [--key FILE] [-o]"
         " [destination-directory]\n"
         "       " +
         argument0 + " --list | --check [--key FILE] | --help | --version\n";
}

// The program file and argv[0] are separate, so one extractor binary can be pointed at different
// archives. Locale and time zone are set explicitly, because the output compared here must not
// depend on the settings of whoever runs the tests.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& argv,
                          const std::string& cwd, const std::string& locale,
                          const std::string& stdin_bytes = "") {
  ProcessRecipe recipe;
  recipe.program = program;
  recipe.argv = argv;
  recipe.env = {"LC_ALL=" + locale, "TZ=UTC", "PATH=/usr/bin:/bin"};
  recipe.cwd = cwd;
  recipe.stdin_bytes = stdin_bytes;
  recipe.timeout_ms = 20000;
  return run_process(recipe);
}

// An archive in a folder of its own, run from an empty working folder.
struct Receiver {
  // Builds the archive before a run: both folders must exist first, since the archive is written
  // into pkg. run_seastart is the header's request to start SEASTART after extraction; it is off
  // unless a test asks for it.
  explicit Receiver(const std::vector<MemberRecipe>& members, uint16_t run_seastart = 0) {
    ArchiveRecipe recipe;
    recipe.stream = compressed(members);
    recipe.file_count = static_cast<uint32_t>(members.size());
    recipe.run_seastart = run_seastart;
    fs::create_directory(dir.file("pkg"));
    fs::create_directory(dir.file("work"));
    write_file(archive, make_archive(recipe), 0755);
  }
  // Puts the archive's path in front as argument zero, so args holds just what a user would type
  // behind the program name. Standard input is empty by default, so a run that stops to ask a
  // question finds no key.
  ProcessResult run(const std::vector<std::string>& args, const std::string& stdin_bytes = "",
                    const std::string& locale = "C") {
    std::vector<std::string> argv = {archive};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(KX7_SFX_PATH, argv, work, locale, stdin_bytes);
  }
  std::string in_work(const std::string& name) const { return work + "/" + name; }

  // Must stay the first member: archive and work are initialized from it, and members are
  // initialized in the order of their declaration.
  TempDir dir;
  const std::string archive = dir.file("pkg/archive.bin");
  const std::string work = dir.file("work");
};

// The backslash in a member name becomes a folder on the host, so the second member lands in
// SUB/B.TXT. It is longer than 65536 bytes, and reading C.TXT afterwards shows that the run went
// on correctly behind it.
const std::vector<MemberRecipe> kMembers = {
    {"A.TXT", "alpha"}, {"SUB\\B.TXT", std::string(70000, 'b')}, {"C.TXT", "gamma"}};

// What a run shows before the first member: the title box, its closing
// line and the file count.
std::string before_members(const std::string& out) {
  // The cut falls behind the found text: sizeof counts the terminating zero, hence the minus one,
  // which holds as long as kFileCountAfter is an array and not a pointer. When the text is missing
  // the whole output is returned, so a failing comparison shows all of it.
  const size_t at = out.find(kFileCountAfter);
  return at == std::string::npos ? out : out.substr(0, at + sizeof kFileCountAfter - 1);
}

// One receiver serves all the cases, because a refused run must leave the working folder empty;
// that is checked after each case, so a leftover is reported with the case that made it.
TEST(ReceiverOptions, WrongOptionsAreRefusedBeforeAnythingIsTouched) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // behind "ARGUMENT0: "
  };
  // Where an argument is quoted, it is the one at which reading stopped or the option that allows
  // no company: "--yes --never" names --never, while "--list dest" names --list. The clashes
  // between a destination or -o and an option quote nothing. An unknown option wins over a later
  // --help, and "xo" behind the destination clashes with --never just as -o does.
  const Case cases[] = {
      {{"--foo"}, "unknown option \"--foo\""},
      {{"dest", "--foo", "-o"}, "unknown option \"--foo\""},
      {{"--"}, "unknown option \"--\""},
      {{"--Quiet"}, "unknown option \"--Quiet\""},
      {{"--target"}, "--target needs a directory \"--target\""},
      {{"--target="}, "--target needs a directory \"--target=\""},
      {{"--target", "a", "--target", "b"}, "--target is given twice \"--target\""},
      {{"--yes", "--never"}, "--yes and --never exclude each other \"--never\""},
      {{"--list", "--check"}, "--list and --check exclude each other \"--check\""},
      {{"--list", "dest"}, "--list and --check take no other arguments \"--list\""},
      {{"--check", "--quiet"}, "--list and --check take no other arguments \"--check\""},
      {{"dest", "--target", "x"}, "a destination and --target exclude each other"},
      {{"--never", "-o", "dest"}, "--never and -o exclude each other"},
      {{"dest", "xo", "--never"}, "--never and -o exclude each other"},
      {{"--foo", "--help"}, "unknown option \"--foo\""},
      {{"--key"}, "--key needs a public key file \"--key\""},
      {{"--key", "a.pub", "--key=b.pub"}, "--key is given twice \"--key=b.pub\""},
      {{"--list", "--key", "a.pub"}, "--list checks no signature; --check --key does \"--key\""},
  };
  Receiver receiver(kMembers);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ProcessResult r = receiver.run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // The error line and the usage go to standard error as one exact text, and standard output
    // stays empty.
    EXPECT_EQ(r.err, receiver.archive + ": " + c.error + "\n" + usage_lines(receiver.archive));
    EXPECT_TRUE(list_tree(receiver.work).empty());
  }
}

// Argument zero is first a file that holds no archive and then a path that does not exist in the
// folder, so both options have to answer before the archive is opened.
TEST(ReceiverOptions, HelpAndVersionNeedNoArchive) {
  TempDir dir;
  write_file(dir.file("not-an-archive"), "plain text", 0755);
  for (const std::string& program : {dir.file("not-an-archive"), std::string("./x")}) {
    const ProcessResult help = run_program(KX7_SFX_PATH, {program, "--help"}, dir.path(), "C");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    // rfind with position 0 can match only at the start, so this asks whether the help begins with
    // the usage lines and the -o line.
    EXPECT_EQ(help.out.rfind(usage_lines(program) +
                                 "\n     use -o to always overwrite files (no questions asked)\n",
                             0),
              0u)
        << help.out;
    for (const char* option : {"--target DIR", "--yes", "--never", "--quiet", "--no-run", "--list",
                               "--check", "--key FILE", "--help", "--version"}) {
      // The line break and two spaces in front and the space behind pin the option to the start of
      // its own help line; a mention in the usage lines would not do.
      EXPECT_TRUE(contains(help.out, std::string("\n  ") + option + " ")) << option;
    }
    // The extra destination must be ignored: the version is printed with code 0, and the listing
    // at the end shows that no folder was made for it.
    const ProcessResult version =
        run_program(KX7_SFX_PATH, {program, "--version", "dest"}, dir.path(), "C");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, std::string("kx7 self-extractor ") + kVersion + "\n");
    EXPECT_EQ(version.err, "");
  }
  EXPECT_EQ(list_tree(dir.path()), std::vector<std::string>{"not-an-archive"});
}

// The command line's own forms keep their meaning beside the options.
TEST(ReceiverOptions, OptionsBesideTheCommandLinesOwnForms) {
  struct Case {
    std::vector<std::string> args;
    std::string destination;  // where the members land, in the working folder
    bool quiet;
  };
  // "/o" is accepted as -o, also behind an option. The "." row has an empty destination because
  // its members land directly in the working folder.
  const Case cases[] = {
      {{"--quiet", "-o", "dest"}, "dest", true},
      {{"-o", "--quiet", "dest"}, "dest", true},
      {{"dest", "--quiet"}, "dest", true},
      {{"dest", "--yes"}, "dest", false},
      {{"--yes", "/o", "two"}, "two", false},
      {{"--no-run", "dest", "-o"}, "dest", false},
      {{"--never", "."}, "", false},
      {{"--quiet", "--target", "t"}, "t", true},
      {{"-o", "--target=t"}, "t", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Receiver receiver(kMembers);
    // This run with nothing but the destination supplies the expected output. The working folder
    // is then made anew, so the second run meets no existing files either: no question comes up,
    // and --never has nothing to keep.
    const ProcessResult plain = receiver.run({c.destination.empty() ? "." : c.destination});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    fs::remove_all(receiver.work);
    fs::create_directory(receiver.work);
    const ProcessResult r = receiver.run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // With --quiet the text up to the file count stays and is followed directly by the closing
    // line; the lines for the members between them are gone.
    EXPECT_EQ(r.out, c.quiet ? before_members(plain.out) + kAllOk : plain.out);
    const std::string at = c.destination.empty() ? "" : c.destination + "/";
    EXPECT_EQ(read_file(receiver.in_work(at + "SUB/B.TXT")), std::string(70000, 'b'));
    EXPECT_EQ(read_file(receiver.in_work(at + "C.TXT")), "gamma");
  }
}

// An existing file: asked about by default, replaced with --yes, kept with
// --never; no question is asked with either.
TEST(ReceiverOptions, YesAndNeverAnswerForTheWholeRun) {
  struct Case {
    std::vector<std::string> args;
    // What A.TXT and C.TXT must hold after the run: the archive's text if they were replaced, the
    // old text if they were kept.
    std::string a_text, c_text;
  };
  const Case cases[] = {
      {{"dest", "--yes"}, "alpha", "gamma"},
      {{"--yes", "dest"}, "alpha", "gamma"},
      {{"dest", "--never"}, "old a", "old c"},
      {{"--never", "--quiet", "dest"}, "old a", "old c"},
      {{"--target", "dest", "--never"}, "old a", "old c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Receiver receiver(kMembers);
    fs::create_directory(receiver.in_work("dest"));
    write_file(receiver.in_work("dest/A.TXT"), "old a");
    write_file(receiver.in_work("dest/C.TXT"), "old c");
    const ProcessResult r = receiver.run(c.args);  // no keys: a question would quit
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "Overwrite")) << r.out;
    EXPECT_EQ(read_file(receiver.in_work("dest/A.TXT")), c.a_text);
    EXPECT_EQ(read_file(receiver.in_work("dest/C.TXT")), c.c_text);
    // B.TXT did not exist before the run, so it is written in every case, with --never too: that
    // option protects existing files and does not stop extraction.
    EXPECT_EQ(read_file(receiver.in_work("dest/SUB/B.TXT")), std::string(70000, 'b'));
  }
}

TEST(ReceiverOptions, QuietKeepsErrorsAndExitCodes) {
  // A copy, since the shared list must stay undamaged for the other tests.
  std::vector<MemberRecipe> members = kMembers;
  members[1].check_xor = 0x10000;  // B.TXT fails its check
  Receiver receiver(members);
  const ProcessResult r = receiver.run({"--quiet", "dest"});
  EXPECT_EQ(r.exit_code, 13);
  // The progress lines are silenced, but the fatal error still reaches standard error and the exit
  // code is still 13.
  EXPECT_FALSE(contains(r.out, "\rExtracting")) << r.out;
  EXPECT_EQ(r.err, "\nFATAL ERROR: Self extracting archive is damaged\n");
}

// --target is a host path used as given: relative or absolute, made when
// missing, never upper-cased or matched in another case.
TEST(ReceiverOptions, TargetIsAHostPathUsedAsGiven) {
  struct Case {
    std::string target;  // "@" stands for the temporary folder
    std::string where;   // the members' folder, relative to it
    std::string locale;
  };
  // The run starts in work, so "../elsewhere/" ends up beside it, and the trailing slash changes
  // nothing. Backslash and colon are ordinary characters in a Linux file name and must not be read
  // as a separator or a drive. The UTF-8 names run under a UTF-8 locale.
  const Case cases[] = {
      {"out", "work/out", "C"},
      {"new/deeper/still", "work/new/deeper/still", "C"},
      {"../elsewhere/", "elsewhere", "C"},
      {"@/absolute/made", "absolute/made", "C"},
      {"MiXed", "work/MiXed", "C"},  // "mixed" exists: not taken for it
      {"back\\slash:colon", "work/back\\slash:colon", "C"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "work/\xE6\x97\xA5\xE6\x9C\xAC", "C.UTF-8"},  // 日本
      {"caf\xC3\xA9", "work/caf\xC3\xA9", "C.UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Receiver receiver(kMembers);
    fs::create_directory(receiver.in_work("mixed"));
    std::string target = c.target;
    // Only the "@" is dropped: "@/absolute/made" becomes the temporary folder's path followed by
    // "/absolute/made".
    if (target[0] == '@') target = receiver.dir.path() + target.substr(1);
    const ProcessResult r = receiver.run({"--target", target}, "", c.locale);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string where = receiver.dir.file(c.where);
    // The exact listing, with folders marked by a trailing slash, so a stray file or a second
    // spelling of a folder fails too.
    EXPECT_EQ(list_tree(where), (std::vector<std::string>{"A.TXT", "C.TXT", "SUB/", "SUB/B.TXT"}));
    EXPECT_EQ(read_file(where + "/C.TXT"), "gamma");
    EXPECT_TRUE(list_tree(receiver.in_work("mixed")).empty());
  }
}

// The target itself is followed as any path the user names; below it no
// link is.
TEST(ReceiverOptions, TargetIsFollowedNothingBelowIt) {
  Receiver receiver({{"A.TXT", "alpha"}, {"SUB\\B.TXT", "beta"}});
  // Creating real/SUB also creates real; SUB is then taken away again and replaced by a link to
  // outside. The target named on the command line is itself a link, to real.
  fs::create_directories(receiver.dir.file("real/SUB"));
  fs::create_directory(receiver.dir.file("outside"));
  fs::remove(receiver.dir.file("real/SUB"));
  fs::create_directory_symlink(receiver.dir.file("outside"), receiver.dir.file("real/SUB"));
  fs::create_directory_symlink(receiver.dir.file("real"), receiver.in_work("link"));
  const ProcessResult r = receiver.run({"--target", "link"});
  // A.TXT comes first and is written through the target's link. SUB is then needed as a folder but
  // is a link, so the run ends there with the exit code for a directory that cannot be used, and
  // nothing reaches outside.
  EXPECT_EQ(r.exit_code, kExitNoDirectory) << r.out << r.err;
  EXPECT_EQ(read_file(receiver.dir.file("real/A.TXT")), "alpha");
  EXPECT_TRUE(list_tree(receiver.dir.file("outside")).empty());
}

TEST(ReceiverOptions, NoRunPrintsTheSetupCommandLinesInstead) {
  struct Case {
    std::vector<std::string> args;
    std::string folder;  // where SEASTART lands
    std::string lines;   // behind "Everything went OK\n"
  };
  // A plain destination is shown in upper case, a --target in its own case, both with backslashes;
  // "." adds no prefix, which leaves a space at the end of the start line. With 60 letters the
  // start line would be 60 + 9 + 1 + 61 = 131 characters, over the limit of 123, while the DEL
  // line has 4 + 60 + 11 + 6 = 81 and is shown.
  const Case cases[] = {
      {{"--no-run", "out"}, "out", "OUT\\SEASTART OUT\\\nDEL OUT\\SEASTART.* > NUL\n"},
      {{".", "--no-run"}, ".", "SEASTART \nDEL SEASTART.* > NUL\n"},
      {{"--no-run", "--quiet", "--target", "Here/x"},
       "Here/x",
       "Here\\x\\SEASTART Here\\x\\\nDEL Here\\x\\SEASTART.* > NUL\n"},
      // A start line longer than 123 characters would not run: only the
      // other is shown.
      {{"--no-run", std::string(60, 'd')},
       std::string(60, 'd'),
       "DEL " + std::string(60, 'D') + "\\SEASTART.* > NUL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // If SEASTART were started it would create "ran" in the working folder, so the absence of that
    // file proves that it was not.
    Receiver receiver({{"SEASTART", "#!/bin/sh\ntouch ran\n"}, {"KEEP.TXT", "kept"}}, 1);
    const ProcessResult r = receiver.run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Compares everything from the closing line to the end of the output, so an extra line fails
    // as well. The --quiet row shows that the command lines are printed even then.
    EXPECT_EQ(r.out.substr(r.out.find(kAllOk)), kAllOk + c.lines);
    // The DEL line is printed, not carried out: SEASTART must still be there for the user to
    // start.
    EXPECT_EQ(read_file(receiver.in_work(c.folder + "/SEASTART")), "#!/bin/sh\ntouch ran\n");
    EXPECT_FALSE(fs::exists(receiver.in_work("ran")));
  }
  // Without the header's request nothing is shown.
  Receiver plain(std::vector<MemberRecipe>{{"SEASTART", "#!/bin/sh\ntouch ran\n"}});
  const ProcessResult r = plain.run({"--no-run", "out"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.substr(r.out.find(kAllOk)), kAllOk);
}

#ifdef KX7_TOOL_PATH

// Each option of the archive beside the tool's command that it matches.
constexpr const char* kOptionAndCommand[][2] = {{"--list", "list"}, {"--check", "test"}};

// --list and --check print what kx7 list and kx7 test print, byte for
// byte; the tool's messages carry its name in front.
TEST(ReceiverOptions, ListAndCheckAgreeWithTheTool) {
  TempDir work;
  const char* const samples[] = {"01-banner-tree",   "02-long-matches",   "03-run-cuts",
                                 "04-refused-names", "05-damaged-member", "06-truncated",
                                 "07-two-volumes"};
  for (const char* sample : samples) {
    const std::string archive = kSamples + "/" + sample + "/archive.bin";
    for (const auto& pair : kOptionAndCommand) {
      SCOPED_TRACE(std::string(sample) + " " + pair[0]);
      const ProcessResult sfx =
          run_program(KX7_SFX_PATH, {archive, pair[0]}, work.path(), "C.UTF-8");
      const ProcessResult tool =
          run_program(KX7_TOOL_PATH, {"kx7", pair[1], archive}, work.path(), "C.UTF-8");
      // The codes are compared with each other and not with fixed numbers, so the samples that
      // fail are covered by the same line as the ones that succeed.
      EXPECT_EQ(sfx.exit_code, tool.exit_code);
      EXPECT_EQ(sfx.out, tool.out);
      if (std::string(sample) == "06-truncated") {
        // The decoder's own ending, as in every run of the program.
        EXPECT_EQ(sfx.err, "\nFATAL ERROR: Self extracting archive is damaged\n");
      } else {
        // The name is put in front of the extractor's text to match the tool's. When neither
        // prints an error, both sides come out as the bare "kx7: ", so an empty text on one side
        // alone still fails.
        EXPECT_EQ("kx7: " + sfx.err, tool.err.empty() ? "kx7: " : tool.err);
      }
    }
  }
  EXPECT_TRUE(list_tree(work.path()).empty());
}

TEST(ReceiverOptions, ListAndCheckOfMadeArchives) {
  std::vector<MemberRecipe> members = kMembers;
  // A name that climbs out of the destination and a name that ends in a backslash and has no data:
  // both programs must report the two in the same way.
  members.push_back({"..\\UP", "x"});
  members.push_back({"DIR\\", ""});
  Receiver receiver(members);
  for (const auto& pair : kOptionAndCommand) {
    SCOPED_TRACE(pair[0]);
    const ProcessResult sfx = receiver.run({pair[0]}, "", "C.UTF-8");
    const ProcessResult tool =
        run_program(KX7_TOOL_PATH, {"kx7", pair[1], receiver.archive}, receiver.work, "C.UTF-8");
    EXPECT_EQ(sfx.exit_code, tool.exit_code);
    EXPECT_EQ(sfx.out, tool.out);
    EXPECT_EQ("kx7: " + sfx.err, tool.err.empty() ? "kx7: " : tool.err);
  }
  EXPECT_TRUE(list_tree(receiver.work).empty());
}

// The volumes are read as extraction reads them: a missing one is asked
// for with the next-disk prompt.
TEST(ReceiverOptions, CheckAsksForAMissingVolume) {
  TempDir dir;
  // Only these two files are copied, so the check runs into a volume that is not there.
  for (const char* name : {"archive.bin", "archive.001"}) {
    fs::copy_file(kSamples + "/07-two-volumes/" + name, dir.file(name));
  }
  const ProcessResult r =
      run_program(KX7_SFX_PATH, {dir.file("archive.bin"), "--check"}, dir.path(), "C");
  // Standard input is empty, so the prompt gets no key: the run quits with code 1 instead of
  // waiting for a disk.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.out, kNextDiskPrompt)) << r.out;
  EXPECT_TRUE(contains(r.out, kQuitText)) << r.out;
}

// kx7 extract takes the same options as the archive itself.
TEST(ReceiverOptions, ToolExtractTakesTheSameOptions) {
  Receiver receiver({{"SEASTART", "#!/bin/sh\ntouch ran\n"}, {"A.TXT", "alpha"}}, 1);
  const std::vector<std::string> options = {"--target", "t", "--quiet", "--no-run", "--yes"};
  const ProcessResult direct = receiver.run(options);
  // The direct run has left its files here. Without a fresh folder the checks below could pass on
  // those files even if the tool wrote nothing.
  fs::remove_all(receiver.work);
  fs::create_directory(receiver.work);
  std::vector<std::string> argv = {"kx7", "extract", receiver.archive};
  argv.insert(argv.end(), options.begin(), options.end());
  const ProcessResult tool = run_program(KX7_TOOL_PATH, argv, receiver.work, "C");
  EXPECT_EQ(tool.exit_code, 0) << tool.err;
  EXPECT_EQ(tool.out, direct.out);
  // The start line keeps the target's lower-case "t" and is shown despite --quiet, just as when
  // the archive runs itself.
  EXPECT_TRUE(contains(tool.out, "t\\SEASTART t\\\n")) << tool.out;
  EXPECT_EQ(read_file(receiver.in_work("t/A.TXT")), "alpha");
  EXPECT_FALSE(fs::exists(receiver.in_work("ran")));
}

#endif  // KX7_TOOL_PATH

}  // namespace
}  // namespace kx7::testing
