/*
 * Checks how the self-extractor turns its arguments into a destination, an overwrite mode and an
 * action, first rule by rule and then through the whole program flow. The early tests feed tables
 * of arguments to the functions that take out host options, rewrite host paths, read the rest and
 * normalise the destination. The later ones call sfx_main on an in-memory platform with scripted
 * keys and lines, then compare console text, exit code and the prefix left on the platform. A run
 * finishes either by returning a code or by an Ending that catch_ending hands back, and the tests
 * tell the two apart.
 */
#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "frontend/sfx_main.h"
#include "tests/support/archive_builder.h"
#include "tests/support/fake_platform.h"
#include "tests/support/screens.h"

namespace kx7::testing {
namespace {

// Shown after Space at the menu. The typed line is not echoed into the captured output, so in the
// expected texts the count line follows this prompt directly.
const std::string kPrompt = "Directory for extracted files ? ";

// The number of arguments matters as much as their text. Argument 2 is looked at when there are
// exactly two: with "dest -o" the mode is always, with "dest -o more" it stays ask, and "-o dest
// more" goes to the menu although a name was given.
TEST(ParseCommandLine, FormsOfTheCommandLine) {
  struct Case {
    std::vector<const char*> args;  // without argument 0
    bool usage;
    // An index into argv, where 0 is the program's own name. That is why 0 is free to mean that no
    // destination was given.
    int destination;  // 0: menu
    OverwriteMode mode;
  };
  const OverwriteMode ask = OverwriteMode::ask, always = OverwriteMode::always;
  // A leading "-" or "/" makes argument 1 a switch, and its second character then says which. In
  // argument 2 the second character alone decides the mode, so "/x foo" gives both destination 2
  // and always. A "?" in second place of argument 1 asks for usage whatever stands before it,
  // while a lone "?" or an empty string is an ordinary destination.
  const Case cases[] = {
      {{}, false, 0, ask},
      {{"dest"}, false, 1, ask},
      {{"-o"}, false, 0, always},
      {{"/F"}, false, 0, always},
      {{"/x"}, false, 0, ask},
      {{"do"}, false, 1, ask},  // not an option: its second character is not looked at
      {{"dest", "-o"}, false, 1, always},
      {{"dest", "/f"}, false, 1, always},
      {{"dest", "xo"}, false, 1, always},
      {{"dest", "xO"}, false, 1, always},
      {{"dest", "-x"}, false, 1, ask},
      {{"dest", "o"}, false, 1, ask},     // first character of argument 2 not looked at
      {{"/x", "foo"}, false, 2, always},  // argument 2's second character is "o"
      {{"/x", "bar"}, false, 2, ask},
      {{"-o", "bar"}, false, 2, always},
      {{"dest", "-o", "more"}, false, 1, ask},
      {{"-o", "dest", "more"}, false, 0, always},
      {{"-x", "-o", "more", "more"}, false, 0, ask},
      {{"/?"}, true, 0, ask},
      {{"-?", "dest"}, true, 2, ask},
      {{"x?"}, true, 1, ask},
      {{"?"}, false, 1, ask},
      {{""}, false, 1, ask},
      {{"", "-o"}, false, 1, always},
  };
  for (const Case& c : cases) {
    // The name in front keeps the indices in step with the table, so that destination 1 is the
    // first entry of args.
    std::vector<const char*> argv = {"SETUP"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
    std::string label = "args:";
    for (const char* a : c.args) label += std::string(" [") + a + "]";
    EXPECT_EQ(line.usage, c.usage) << label;
    EXPECT_EQ(line.destination_argument, c.destination) << label;
    EXPECT_EQ(line.overwrite_mode, c.mode) << label;
  }
}

// A host path of more than two characters after "/" is the destination;
// shorter ones keep their meaning as switches.
TEST(ParseCommandLine, AbsoluteHostPathsAreDestinations) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> mapped;
    int destination;  // 0: menu
    OverwriteMode mode;
  };
  const OverwriteMode ask = OverwriteMode::ask, always = OverwriteMode::always;
  // The length decides: "/o" has two characters and stays a switch, "/of" has three and becomes
  // "\of". The backslash in front is what keeps the parser from taking the mapped path for a
  // switch. Each slash of a mapped path changes, the last one included, as "/a/b/" shows.
  const Case cases[] = {
      {{"/opt/game"}, {"\\opt\\game"}, 1, ask},  // its "o" is no switch
      {{"/opt/game", "-o"}, {"\\opt\\game", "-o"}, 1, always},
      {{"-o", "/opt/game"}, {"-o", "\\opt\\game"}, 2, always},
      {{"/of", "x"}, {"\\of", "x"}, 1, ask},
      {{"/o"}, {"/o"}, 0, always},
      {{"/x", "/tmp"}, {"/x", "\\tmp"}, 2, ask},
      {{"/?"}, {"/?"}, 0, ask},
      {{"/a/b/", "/f"}, {"\\a\\b\\", "/f"}, 1, always},
  };
  for (const Case& c : cases) {
    // The mapping writes into the characters themselves, so it works on a copy of the constant
    // table. The copy is not resized afterwards, which keeps the pointers collected in argv valid
    // until the parser has run.
    std::vector<std::string> args = c.args;
    std::vector<const char*> argv = {"SETUP"};
    for (std::string& a : args) {
      map_host_path_argument(a.data());
      argv.push_back(a.c_str());
    }
    // Compares the whole list, so arguments that are no host paths must come through unchanged
    // too.
    EXPECT_EQ(args, c.mapped) << c.args[0];
    CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.destination_argument, c.destination) << c.args[0];
    EXPECT_EQ(line.overwrite_mode, c.mode) << c.args[0];
  }
}

// The host's options are taken out; the rest keeps its order for the
// command line's own rules, which then read it as before.
TEST(TakeHostOptions, OptionsAreTakenOutAndTheRestKept) {
  struct Case {
    std::vector<const char*> args;  // without argument 0
    HostAction action;
    std::vector<std::string> rest;  // without argument 0
    int destination;                // of the rest; 0: menu
    OverwriteMode mode;             // the host's own
    const char* target;
    bool quiet, no_run;
  };
  const OverwriteMode ask = OverwriteMode::ask, always = OverwriteMode::always,
                      never = OverwriteMode::never;
  const HostAction extract = HostAction::extract, error = HostAction::error;
  // "--target" takes the next argument even if that looks like an option: in "--target --quiet"
  // the target is "--quiet" and quiet stays false. Of "--list --version" the later action wins.
  // "--yes" with "--never" is an error, as is "--list" with a destination, but "--help" tolerates
  // one. Single-dash switches are left for parse_command_line.
  const Case cases[] = {
      {{}, extract, {}, 0, ask, nullptr, false, false},
      {{"dest", "-o"}, extract, {"dest", "-o"}, 1, ask, nullptr, false, false},
      {{"--quiet", "-o", "dest"}, extract, {"-o", "dest"}, 2, ask, nullptr, true, false},
      {{"dest", "--never"}, extract, {"dest"}, 1, never, nullptr, false, false},
      {{"--yes", "-x", "foo"}, extract, {"-x", "foo"}, 2, always, nullptr, false, false},
      {{"-o", "--no-run"}, extract, {"-o"}, 0, ask, nullptr, false, true},
      {{"--target", "a b", "-o"}, extract, {"-o"}, 0, ask, "a b", false, false},
      {{"--target=x/y"}, extract, {}, 0, ask, "x/y", false, false},
      {{"--target", "--quiet"}, extract, {}, 0, ask, "--quiet", false, false},
      {{"d", "--quiet", "-o", "more"}, extract, {"d", "-o", "more"}, 1, ask, nullptr, true, false},
      {{"--list"}, HostAction::list, {}, 0, ask, nullptr, false, false},
      {{"--check"}, HostAction::check, {}, 0, ask, nullptr, false, false},
      {{"--help", "dest"}, HostAction::help, {"dest"}, 1, ask, nullptr, false, false},
      {{"--list", "--version"}, HostAction::version, {}, 0, ask, nullptr, false, false},
      {{"-", "/?"}, extract, {"-", "/?"}, 2, ask, nullptr, false, false},
      {{"--foo"}, error, {}, 0, ask, nullptr, false, false},
      {{"--"}, error, {}, 0, ask, nullptr, false, false},
      {{"--target"}, error, {}, 0, ask, nullptr, false, false},
      {{"--yes", "--never"}, error, {}, 0, never, nullptr, false, false},
      {{"--list", "dest"}, error, {"dest"}, 1, ask, nullptr, false, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"SETUP"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string label = "args:";
    for (const char* a : c.args) label += std::string(" [") + a + "]";
    const HostOptions options = take_host_options(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.action, c.action) << label;
    // The count includes argument 0: "-o dest" left over from "--quiet -o dest" makes 3.
    EXPECT_EQ(options.count, static_cast<int>(c.rest.size()) + 1) << label;
    EXPECT_STREQ(options.arguments[0], "SETUP") << label;
    // Compares the first two remaining arguments. A third one, as in "d -o more", shows up through
    // the count above and through the destination found below.
    for (size_t i = 0; i < c.rest.size() && i < 2; ++i) {
      EXPECT_EQ(options.arguments[i + 1], c.rest[i]) << label;
    }
    // The mode set by the host's options is kept apart from the one parse_command_line finds. For
    // "dest -o" it is therefore still ask here.
    EXPECT_EQ(options.overwrite_mode, c.mode) << label;
    EXPECT_EQ(options.quiet, c.quiet) << label;
    EXPECT_EQ(options.no_run, c.no_run) << label;
    // After an error the target is not compared and the rest is not parsed, so the destination
    // column has no effect in those rows.
    if (c.action == error) {
      EXPECT_NE(options.error, nullptr) << label;
      continue;
    }
    // EXPECT_STREQ takes two null pointers as equal and a null as different from any string, so a
    // nullptr row demands that no target was set.
    EXPECT_STREQ(options.target, c.target) << label;
    const CommandLine line = parse_command_line(options.count, options.arguments);
    EXPECT_EQ(line.destination_argument, c.destination) << label;
  }
}

TEST(NormaliseDestination, UpperCasesAndEndsWithASeparator) {
  struct Case {
    std::string in, out;
  };
  // A separator is added unless the name is empty or ends with ":" or "\". A "/" does not count as
  // one here, so "a/b/" ends up with both. "." becomes the empty prefix, which leaves names
  // relative to the current directory.
  const Case cases[] = {
      {".", ""},
      {"", ""},
      {"c:", "C:"},
      {"c:\\tmp\\", "C:\\TMP\\"},
      {"out", "OUT\\"},
      {"..", "..\\"},
      {"./x", "./X\\"},
      {"a/b/", "A/B/\\"},
      {"\x82t\xE9", "\x82T\xE9\\"},  // only a to z change
      {"Mixed Case", "MIXED CASE\\"},
  };
  for (const Case& c : cases) {
    DestinationPath d;
    ASSERT_TRUE(normalise_destination(c.in.c_str(), d)) << c.in;
    EXPECT_EQ(std::string(d.text), c.out) << c.in;
    // The length counts the added separator: "out" gives 4, and "." gives 0.
    EXPECT_EQ(d.destination_length, c.out.size()) << c.in;
  }
}

// The limit applies to the finished text. kMaxPath - 1 letters plus the added separator come to
// exactly kMaxPath and pass; the same letters with their own "\" need no addition and pass as
// well. kMaxPath letters would need one character more and are refused.
TEST(NormaliseDestination, RefusesWhatTheHostCannotHold) {
  DestinationPath d;
  EXPECT_TRUE(normalise_destination(std::string(kMaxPath - 1, 'a').c_str(), d));
  EXPECT_EQ(d.destination_length, kMaxPath);
  EXPECT_TRUE(normalise_destination((std::string(kMaxPath - 1, 'a') + "\\").c_str(), d));
  EXPECT_FALSE(normalise_destination(std::string(kMaxPath, 'a').c_str(), d));
  EXPECT_FALSE(normalise_destination(std::string(kMaxPath + 1, 'a').c_str(), d));
}

// One run of the program's flow on an in-memory archive.
struct FlowRun {
  FakePlatform platform;
  // Stays -1 when the run finishes through an Ending, because the assignment in run() is then
  // never reached.
  int exit_code = -1;
  std::optional<Ending> ending;
  std::string banner;

  explicit FlowRun(uint32_t file_count = 3, std::string banner_text = "") : banner(banner_text) {
    ArchiveRecipe recipe;
    recipe.banner = banner;
    recipe.file_count = file_count;
    // The stream holds no members whatever count the header claims, so a test can choose any
    // file_count without having to supply files.
    recipe.stream = kEmptyStream;
    platform.add_file("SETUP.EXE", make_archive(recipe));
    // A marker that no destination can produce, since normalising would turn its letters into
    // capitals. An empty string would not do, because "." legitimately sets an empty prefix.
    platform.case_folded_prefix = "(not set)";
  }

  void run(std::vector<const char*> args, const char* archive = "SETUP.EXE") {
    // Argument 0 is spelt differently from the archive's name on purpose: the usage text must show
    // the first, while the archive is opened by the second.
    std::vector<const char*> argv = {"./setup.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    ending = catch_ending([&] {
      exit_code = sfx_main(platform, static_cast<int>(argv.size()), argv.data(), archive);
    });
  }
};

// The count line, then the final line of the extraction run over the
// archive's empty stream.
std::string count_line(const char* n) {
  return std::string("There are ") + n + " files in this archive\nEverything went OK\n";
}

TEST(SfxMain, DestinationFromTheCommandLine) {
  struct Case {
    std::vector<const char*> args;
    std::string prefix;
    std::string spelling;  // as given: the prefix but for its case
  };
  const Case cases[] = {
      {{"pkg"}, "PKG\\", "pkg\\"},
      {{"."}, "", ""},
      {{"c:"}, "C:", "c:"},
      {{"c:\\tmp\\"}, "C:\\TMP\\", "c:\\tmp\\"},
      {{"dest", "-o"}, "DEST\\", "dest\\"},
      {{"/x", "foo"}, "FOO\\", "foo\\"},
      {{"a", "-o", "b"}, "A\\", "a\\"},
      {{"/opt/game"}, "\\OPT\\GAME\\", "\\opt\\game\\"},
      {{"/opt/game", "-o"}, "\\OPT\\GAME\\", "\\opt\\game\\"},
      {{"newDest"}, "NEWDEST\\", "newDest\\"},
  };
  for (const Case& c : cases) {
    FlowRun r(3, "BANNER\n");
    r.run(c.args);
    EXPECT_FALSE(r.ending);
    EXPECT_EQ(r.exit_code, 0);
    // With a destination on the command line the banner is followed by kClosing; without one, the
    // menu tests expect kMenu in that place.
    EXPECT_EQ(r.platform.out, kTitle + "BANNER\n" + kClosing + count_line("3")) << c.prefix;
    EXPECT_EQ(r.platform.case_folded_prefix, c.prefix);
    EXPECT_EQ(r.platform.prefix_spelling, c.spelling);
  }
}

TEST(SfxMain, FileCountIsShownAsSigned32Bit) {
  struct Case {
    uint32_t count;
    const char* shown;
  };
  // The header's 32 bits are read as two's complement: 2147483647 is the largest positive value,
  // the next one up shows as -2147483648, and all bits set show as -1.
  const Case cases[] = {{0, "0"},
                        {1, "1"},
                        {2147483647u, "2147483647"},
                        {0x80000000u, "-2147483648"},
                        {0xFFFFFFFFu, "-1"}};
  for (const Case& c : cases) {
    FlowRun r(c.count);
    r.run({"x"});
    EXPECT_EQ(r.platform.out, kTitle + kClosing + count_line(c.shown));
  }
}

// Usage comes after the title and banner and ends by returning 1, not through an Ending. The
// prefix is still the marker afterwards, so the "dest" behind the switch was not put to use.
TEST(SfxMain, UsageNamesArgumentZeroAsReceived) {
  for (const char* first : {"/?", "-?", "x?"}) {
    FlowRun r(3, "B\n");
    r.run({first, "dest"});
    EXPECT_FALSE(r.ending);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.platform.out,
              kTitle + "B\n" + kClosing + "\nUsage: ./setup.exe [-o] destination-directory\n\n" +
                  "     use -o to always overwrite files (no questions asked)\n" +
                  "     use . to make the current directory the destination directory\n");
    EXPECT_EQ(r.platform.case_folded_prefix, "(not set)");
  }
}

TEST(SfxMain, UsageOfTheGoldenSample) {
  std::string dir = std::string(KX7_FIXTURES) + "/samples/08-usage/";
  FakePlatform platform;
  platform.add_file("archive.bin", read_file(dir + "archive.bin"));
  const char* argv[] = {"ARGUMENT-ZERO", "/?", "dest"};
  int code = -1;
  auto ending = catch_ending([&] { code = sfx_main(platform, 3, argv, "archive.bin"); });
  EXPECT_FALSE(ending);
  EXPECT_EQ(code, 1);
  std::string expected = read_file(dir + "expected.stdout");
  // The recorded output holds a placeholder of 11 characters where the program's name belongs. It
  // is replaced by the argument 0 passed above before the texts are compared.
  expected.replace(expected.find("@ARGUMENT0@"), 11, "ARGUMENT-ZERO");
  EXPECT_EQ(platform.out, expected);
}

// The golden samples answered at the menu: everything up to the file count
// is this flow's; what the extraction run shows behind it is not looked at.
TEST(SfxMain, MenuOfTheGoldenSamples) {
  struct Case {
    const char* sample;
    std::vector<int> keys;
    std::vector<std::string> lines;
    const char* prefix;
  };
  const Case cases[] = {{"04-refused-names", {13}, {}, ""},
                        {"07-two-volumes", {32}, {"volumes\\disk"}, "VOLUMES\\DISK\\"}};
  for (const Case& c : cases) {
    std::string dir = std::string(KX7_FIXTURES) + "/samples/" + c.sample + "/";
    FakePlatform platform;
    for (const char* name : {"archive.bin", "archive.001", "archive.002"}) {
      // The samples differ in how many volumes they have, so just the files that exist are put on
      // the platform.
      if (std::filesystem::exists(dir + name)) platform.add_file(name, read_file(dir + name));
    }
    platform.keys.assign(c.keys.begin(), c.keys.end());
    platform.lines.assign(c.lines.begin(), c.lines.end());
    const char* argv[] = {"archive.bin"};
    // The Ending is dropped, because the way the extraction finishes is outside this comparison.
    catch_ending([&] { sfx_main(platform, 1, argv, "archive.bin"); });
    std::string expected = read_file(dir + "expected.stdout");
    size_t end = expected.find(" files in this archive\n");
    // Without this stop a missing text would go unnoticed: npos + 23 wraps round to 22, and the
    // comparison below would cover just the first 22 characters.
    ASSERT_NE(end, std::string::npos);
    // 23 is the length of " files in this archive" with its newline, so the compared part ends
    // with the count line.
    EXPECT_EQ(platform.out.substr(0, end + 23), expected.substr(0, end + 23)) << c.sample;
    EXPECT_EQ(platform.case_folded_prefix, c.prefix);
  }
}

TEST(SfxMain, MenuAnswers) {
  struct Case {
    const char* label;
    std::vector<int> keys;
    std::vector<std::string> lines;
    int exit_code;
    std::string after_menu;
    std::string prefix;
  };
  // Enter (13) takes the current directory, Space (32) asks for a line, and Escape (27) or the end
  // of input quits with code 1. Other codes are passed over without output, including the 0 that
  // comes first for a two-code key: in 0, 72, 0, 80, 'q', 'Q', 3, 13 nothing happens until the 13.
  // After Space, the end of input counts as an empty line.
  const Case cases[] = {
      {"Enter", {13}, {}, 0, count_line("3"), ""},
      {"Space and a line", {32}, {"sub\\Dir"}, 0, kPrompt + count_line("3"), "SUB\\DIR\\"},
      {"Space and a point", {32}, {"."}, 0, kPrompt + count_line("3"), ""},
      {"Space and an empty line", {32}, {""}, 0, kPrompt + count_line("3"), ""},
      {"Space and the end of input", {32}, {}, 0, kPrompt + count_line("3"), ""},
      {"Escape", {27}, {}, 1, "Quit...\n", "(not set)"},
      {"end of input", {}, {}, 1, "Quit...\n", "(not set)"},
      {"two codes, Enter", {0, 13}, {}, 0, count_line("3"), ""},
      {"two codes, Escape", {0, 27}, {}, 1, "Quit...\n", "(not set)"},
      {"two codes, Space", {0, 32}, {"d"}, 0, kPrompt + count_line("3"), "D\\"},
      {"arrow key, then Enter", {0, 72, 0, 80, 'q', 'Q', 3, 13}, {}, 0, count_line("3"), ""},
      {"arrow key, then the end", {0, 75}, {}, 1, "Quit...\n", "(not set)"},
  };
  for (const Case& c : cases) {
    FlowRun r;
    r.platform.keys.assign(c.keys.begin(), c.keys.end());
    r.platform.lines.assign(c.lines.begin(), c.lines.end());
    r.run({});
    // Quitting at the menu is an ordinary return with code 1, so no Ending is expected even for
    // Escape.
    EXPECT_FALSE(r.ending) << c.label;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.label;
    EXPECT_EQ(r.platform.out, kTitle + kMenu + c.after_menu) << c.label;
    EXPECT_EQ(r.platform.case_folded_prefix, c.prefix) << c.label;
    // The deciding key comes last in each row, so an empty queue shows that no earlier code was
    // taken for an answer.
    EXPECT_TRUE(r.platform.keys.empty()) << c.label;
  }
}

// "-o" sets the overwrite mode but names no destination, so the menu still appears.
TEST(SfxMain, MenuWithTheOverwriteOptionAlone) {
  FlowRun r;
  r.platform.keys = {13};
  r.run({"-o"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.platform.out, kTitle + kMenu + count_line("3"));
}

// The header is looked for before the title is written, which is why the output must be empty and
// not merely lack the banner.
TEST(SfxMain, MissingHeaderShowsNothing) {
  FakePlatform platform;
  platform.add_file("SETUP.EXE", std::string(40000, 'x'));
  const char* argv[] = {"SETUP.EXE", "dest"};
  auto ending = catch_ending([&] { sfx_main(platform, 2, argv, "SETUP.EXE"); });
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->kind, static_cast<int>(EndKind::fatal_error));
  EXPECT_EQ(ending->code, 13);
  EXPECT_EQ(ending->message, "Unable to find configuration Header");
  EXPECT_EQ(platform.out, "");
}

// The exit code is the platform's error number itself, unlike the fixed 13 for a file that opens
// but has no header.
TEST(SfxMain, MissingArchiveEndsWithItsErrorNumber) {
  FlowRun r;
  r.run({"dest"}, "ELSEWHERE.EXE");
  ASSERT_TRUE(r.ending);
  EXPECT_EQ(r.ending->code, kErrNotFound);
  EXPECT_EQ(r.ending->message, "Unable to read from file");
  EXPECT_EQ(r.platform.out, "");
}

// An over-long argument makes the program return 1 in silence, even though the archive is good. An
// over-long name typed at the menu ends differently, with a fatal error and a message, as the next
// test shows.
TEST(SfxMain, ArgumentTheHostCannotConvertEndsBeforeAnythingIsShown) {
  FlowRun r;
  std::string huge(kMaxPath + 10, 'a');
  r.run({huge.c_str()});
  EXPECT_FALSE(r.ending);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.platform.out, "");
  EXPECT_EQ(r.platform.case_folded_prefix, "(not set)");
}

TEST(SfxMain, DestinationLongerThanTheHostAllowsIsRefused) {
  FlowRun r;
  r.platform.keys = {32};
  r.platform.lines = {std::string(kMaxPath, 'a')};  // plus "\" does not fit
  r.run({});
  ASSERT_TRUE(r.ending);
  EXPECT_EQ(r.ending->kind, static_cast<int>(EndKind::fatal_error));
  EXPECT_EQ(r.ending->code, 1);
  EXPECT_EQ(r.ending->message, "Destination directory name is too long");
  EXPECT_EQ(r.platform.case_folded_prefix, "(not set)");

  // One letter fewer leaves room for the separator: the finished prefix is exactly kMaxPath long
  // and the run goes through.
  FlowRun fits;
  fits.platform.keys = {32};
  fits.platform.lines = {std::string(kMaxPath - 1, 'a')};
  fits.run({});
  EXPECT_EQ(fits.exit_code, 0);
  EXPECT_EQ(fits.platform.case_folded_prefix, std::string(kMaxPath - 1, 'A') + "\\");
}

}  // namespace
}  // namespace kx7::testing
