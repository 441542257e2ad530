// The self-extractor as users meet it: the built program run as a process,
// its output compared byte for byte.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/archive_builder.h"
#include "tests/support/screens.h"
#include "tests/support/sfx_runs.h"

namespace kx7::testing {
namespace {

using ::testing::HasSubstr;

const std::string kDone = "Everything went OK\n";
const std::string kNextDiskPrompt =
    "(next disk)\nInsert next disk and press [Enter \x11\xC4\xC4\xD9], or press [Q] to quit...";
const std::vector<std::string> kEnv = {"LC_ALL=C", "TZ=UTC"};

// An archive whose stream holds no member, so extraction has nothing to do.
ArchiveRecipe small_archive() {
  ArchiveRecipe recipe;
  recipe.banner = make_framed_banner({"  A small test archive", "", "  second line"});
  recipe.file_count = 2;
  recipe.stream = kEmptyStream;
  return recipe;
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

ProcessRecipe sfx(const std::string& argument0, std::vector<std::string> arguments,
                  const std::string& cwd) {
  ProcessRecipe recipe;
  recipe.program = KX7_SFX_PATH;
  recipe.argv = {argument0};
  recipe.argv.insert(recipe.argv.end(), arguments.begin(), arguments.end());
  recipe.env = kEnv;
  recipe.cwd = cwd;
  return recipe;
}

// What the program shows for small_archive() with a destination given:
// with nothing to extract, the run adds only its final line.
void expect_destination_screen(const std::string& out) {
  EXPECT_EQ(out, kTitle + small_archive().banner + kClosing +
                     "There are 2 files in this archive\n" + kDone);
}

TEST(SfxProcess, DestinationOnTheCommandLine) {
  TempDir dir;
  write_file(dir.file("setup.exe"), make_archive(small_archive()));
  ProcessResult r = run_process(sfx(dir.file("setup.exe"), {"dest"}, dir.path()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_destination_screen(r.out);
}

// A host path as the destination: absolute ones are destinations, not
// switches, whether they exist or not; a component that exists in no case
// is made as the user spelled it, one that exists is found in any case.
TEST(SfxProcess, AbsoluteAndNewDestinationsAreMadeAsSpelled) {
  TempDir dir;
  write_file(dir.file("setup.exe"), archive_of(compressed({{"A.TXT", "a"}, {"SUB\\B.TXT", "b"}})));
  std::filesystem::create_directory(dir.file("existing"));
  struct Case {
    std::vector<std::string> args;
    std::string where;  // the folder the members land in, below dir
  };
  const Case cases[] = {
      {{dir.file("Existing/newPart")}, "existing/newPart"},
      {{dir.file("opt/game"), "-o"}, "opt/game"},
      {{"-o", dir.file("other")}, "other"},
      {{"newDest"}, "newDest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // With -o a second run overwrites without asking.
    const int rounds = c.args.size() > 1 ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
      ProcessResult r = run_process(sfx(dir.file("setup.exe"), c.args, dir.path()));
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_THAT(r.out, HasSubstr(kDone));
      EXPECT_EQ(read_file(dir.file(c.where + "/A.TXT")), "a");
      EXPECT_EQ(read_file(dir.file(c.where + "/SUB/B.TXT")), "b");
    }
  }
}

TEST(SfxProcess, UsageOfTheGoldenSample) {
  TempDir dir;
  std::string sample = std::string(KX7_FIXTURES) + "/samples/08-usage/";
  ProcessResult r = run_process(sfx(sample + "archive.bin", {"/?", "dest"}, dir.path()));
  std::string expected = read_file(sample + "expected.stdout");
  expected.replace(expected.find("@ARGUMENT0@"), 11, sample + "archive.bin");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, read_file(sample + "expected.stderr"));
}

TEST(SfxProcess, FileWithoutHeaderShowsNothing) {
  TempDir dir;
  write_file(dir.file("plain.exe"), std::string(40000, 'x'));
  ProcessResult r = run_process(sfx(dir.file("plain.exe"), {"dest"}, dir.path()));
  EXPECT_EQ(r.exit_code, 13);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\nFATAL ERROR: Unable to find configuration Header\n");
}

TEST(SfxProcess, MissingArchiveEndsWithTheErrorNumber) {
  TempDir dir;
  ProcessResult r = run_process(sfx(dir.file("gone.exe"), {"dest"}, dir.path()));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\nFATAL ERROR: Unable to read from file\n");
}

TEST(SfxProcess, ArgumentWithoutADosFormEndsBeforeAnythingIsShown) {
  TempDir dir;
  write_file(dir.file("setup.exe"), make_archive(small_archive()));
  ProcessRecipe recipe = sfx(dir.file("setup.exe"), {"\xE6\x97\xA5"}, dir.path());  // U+65E5
  recipe.env = {"LC_ALL=C.UTF-8", "TZ=UTC"};
  ProcessResult r = run_process(recipe);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("\xE6\x97\xA5"));
}

TEST(SfxProcess, Utf8DestinationArgumentIsTakenAsItsDosForm) {
  TempDir dir;
  write_file(dir.file("setup.exe"), make_archive(small_archive()));
  ProcessRecipe recipe = sfx(dir.file("setup.exe"), {"caf\xC3\xA9", "-o"}, dir.path());  // café
  recipe.env = {"LC_ALL=C.UTF-8", "TZ=UTC"};
  ProcessResult r = run_process(recipe);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("There are 2 files in this archive\n"));
}

// The ordinary way: the payload appended to a copy of the program itself.
TEST(SfxProcess, PayloadBehindTheProgramItself) {
  TempDir dir;
  std::string copy = dir.file("copy");
  write_file(copy, read_file(KX7_SFX_PATH) + make_payload(small_archive()), 0755);

  ProcessRecipe by_path = sfx("./copy", {"dest"}, dir.path());
  by_path.program = copy;
  ProcessResult r = run_process(by_path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  expect_destination_screen(r.out);

  // Found through PATH: argument 0 is a bare name, the program reads its
  // own file by the host's link to it.
  TempDir elsewhere;
  ProcessRecipe by_search = sfx("copy", {"dest"}, elsewhere.path());
  by_search.program = "copy";
  by_search.env.push_back("PATH=" + dir.path());
  r = run_process(by_search);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  expect_destination_screen(r.out);
}

// A file of a little over 4 GiB that is nearly all hole, with the header and
// its stream placed anywhere in it.
class SparseArchive {
 public:
  explicit SparseArchive(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0755)) {}
  ~SparseArchive() {
    if (fd_ >= 0) close(fd_);
  }
  SparseArchive(const SparseArchive&) = delete;
  SparseArchive& operator=(const SparseArchive&) = delete;

  // Clears what an earlier call placed and ends the file behind `payload`.
  bool place(uint64_t offset, const std::string& payload) {
    const std::string zeros(placed_size_, '\0');
    if (pwrite(fd_, zeros.data(), zeros.size(), static_cast<off_t>(placed_at_)) !=
        static_cast<ssize_t>(zeros.size())) {
      return false;
    }
    placed_at_ = offset;
    placed_size_ = payload.size();
    return ftruncate(fd_, static_cast<off_t>(offset + payload.size())) == 0 &&
           pwrite(fd_, payload.data(), payload.size(), static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(payload.size());
  }
  // False where the file system gave the holes real blocks.
  bool sparse() const {
    struct stat st = {};
    return fstat(fd_, &st) == 0 && st.st_blocks < 2048;  // 1 MiB
  }

 private:
  int fd_;
  uint64_t placed_at_ = 0;
  size_t placed_size_ = 0;
};

// data_offset is 32 bits: a header whose stream would begin at 2^32 or later
// is passed over, by the program and by the tool alike, and the search ends
// without a header; one whose stream begins at 2^32 - 1 is used. (The limit
// itself is pinned in process, config_header_test.cc: each case here reads
// 4 GiB.)
TEST(SfxProcess, HeaderWhoseStreamWouldBeginPast4GiBIsNoHeader) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  struct Case {
    const char* what;
    uint64_t header_offset;
    bool found;
  };
  const Case cases[] = {
      {"stream at 2^32 - 1", k4GiB - 38, true},
      {"header past 4 GiB", k4GiB + 4096, false},
  };
  ArchiveRecipe fields;
  fields.file_count = 1;
  const std::string payload = make_config_header(fields) + compressed({{"EDGE.TXT", "edge"}});
  TempDir dir;
  SparseArchive file(dir.file("big.exe"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(file.place(c.header_offset, payload));
    if (!file.sparse()) GTEST_SKIP() << "needs a file system with sparse files; not here";
    // The program and the tool read the file side by side: each reads the
    // whole 4 GiB, which takes a second or two.
    // Under the sanitizers on a busy machine that can take far longer.
    constexpr int kTimeoutMs = 180000;
    TempDir work;
    ProcessRecipe tool = sfx("kx7", {"test", "big.exe"}, dir.path());
    tool.timeout_ms = kTimeoutMs;
    ProcessRecipe program = sfx(dir.file("big.exe"), {"DEST"}, work.path());
    program.timeout_ms = kTimeoutMs;
    ProcessResult r, t;
    parallel_for(have_tool() ? 2 : 1, [&](int i) {
      if (i == 0) {
        r = run_process(program);
      } else {
        tool.program = tool_path();
        t = run_process(tool);
      }
    });
    if (c.found) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, kTitle + kClosing + "There are 1 files in this archive\n" +
                           "\rExtracting EDGE.TXT OK   \n" + kDone);
      EXPECT_EQ(read_file(work.file("DEST/EDGE.TXT")), "edge");
    } else {
      EXPECT_EQ(r.exit_code, 13);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "\nFATAL ERROR: Unable to find configuration Header\n");
      EXPECT_TRUE(list_tree(work.path()).empty());
    }
    if (!have_tool()) continue;
    if (c.found) {
      EXPECT_EQ(t.exit_code, 0) << t.err;
      EXPECT_EQ(t.out, "big.exe: 1 file, 4 bytes, all sound\n");
    } else {
      EXPECT_EQ(t.exit_code, 13);
      EXPECT_EQ(t.out, "");
      EXPECT_THAT(t.err, HasSubstr("no archive header found"));
    }
  }
}

// The stream runs from the archive into SETUP.001; SETUP.002 is missing.
// The first refill reads both files (about 50 KB of stream, 43 KB decoded),
// so the next-disk prompt comes once the stream reaches the missing volume:
// after the first 32 KB run, whose three files are finished and whose last
// member is under way.
TEST(SfxProcess, NextDiskPromptComesWhereTheStreamReachesTheMissingVolume) {
  const std::vector<MemberRecipe> members = {{"A.TXT", noise_bytes(10000, 1)},
                                             {"B.TXT", noise_bytes(10000, 2)},
                                             {"C.TXT", noise_bytes(10000, 3)},
                                             {"D.BIN", noise_bytes(60000, 4)}};
  const std::string stream = compressed(members);  // literals: nothing compresses
  constexpr size_t kVolume = 25000;
  ASSERT_GT(stream.size(), 2 * kVolume);
  ArchiveRecipe recipe;
  recipe.file_count = 4;
  recipe.last_volume = 2;
  recipe.stream = stream.substr(0, kVolume);
  TempDir dir, work;
  write_file(dir.file("setup.exe"), make_archive(recipe));
  write_file(dir.file("setup.001"), stream.substr(kVolume, kVolume));

  ProcessResult r = run_sfx(dir.file("setup.exe"), {"OUT"}, work.path(), "q");
  // The first run holds 32,256 decoded bytes (the window begins behind its
  // 512-byte zero preset): A, B, C and the start of D's data.
  constexpr uint32_t kFirstRun = 32768 - 512;
  const size_t d_in_first_run = kFirstRun - member_record(members[0]).size() * 3 -
                                (member_record(members[3]).size() - members[3].data.size());
  const uint32_t d_left = static_cast<uint32_t>(60000 - d_in_first_run);
  const unsigned percent = 100 - static_cast<unsigned>(uint64_t{d_left} * 100 / 60000);
  char progress[32];
  std::snprintf(progress, sizeof progress, "\rExtracting D.BIN %02u%% ", percent);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kTitle + kClosing + "There are 4 files in this archive\n" +
                       "\rExtracting A.TXT OK   \n\rExtracting B.TXT OK   \n"
                       "\rExtracting C.TXT OK   \n" +
                       progress + kNextDiskPrompt + "\r" + std::string(72, ' ') + "\r" + "Quit...");
  EXPECT_EQ(list_tree(work.path()),
            (std::vector<std::string>{"OUT/", "OUT/A.TXT", "OUT/B.TXT", "OUT/C.TXT", "OUT/D.BIN"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_file(work.file("OUT/" + members[i].name)), members[i].data) << i;
  }
  EXPECT_EQ(read_file(work.file("OUT/D.BIN")), members[3].data.substr(0, d_in_first_run));
}

// The menu answered from a pipe, as a script would.
TEST(SfxProcess, MenuAnsweredFromStandardInput) {
  struct Case {
    std::string input;
    int exit_code;
    std::string after_menu;
  };
  const std::string count = "There are 2 files in this archive\n" + kDone;
  const std::string prompt = "Directory for extracted files ? ";
  const Case cases[] = {
      {"\r", 0, count},         {" sub\n", 0, prompt + count},
      {" ", 0, prompt + count},  // Space, then the end of input: the current directory
      {"\x1b", 1, "Quit...\n"}, {"", 1, "Quit...\n"},  // the end of input at the menu quits
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("setup.exe"), make_archive(small_archive()));
    ProcessRecipe recipe = sfx(dir.file("setup.exe"), {}, dir.path());
    recipe.stdin_bytes = c.input;
    ProcessResult r = run_process(recipe);
    std::string shown = kTitle + small_archive().banner + kMenu + c.after_menu;
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, shown);
    EXPECT_EQ(r.err, "");
  }
}

struct MenuCase {
  const char* label;
  std::vector<PtyStep> steps;
  int exit_code;
  std::string after_menu;  // as the terminal shows it: lines end in CR LF
};

// `locale` empty: no locale variable at all.
PtyResult run_menu(const std::vector<PtyStep>& steps, const std::string& locale) {
  TempDir dir;
  write_file(dir.file("setup.exe"), make_archive(small_archive()));
  ProcessRecipe recipe = sfx(dir.file("setup.exe"), {}, dir.path());
  recipe.env = {"TZ=UTC"};
  if (!locale.empty()) recipe.env.push_back("LC_ALL=" + locale);
  return run_in_pty(recipe, steps);
}

// The menu on a terminal: keys typed by a person, the screen they see.
TEST(SfxProcess, MenuOnATerminal) {
  const std::string count = crlf("There are 2 files in this archive\n" + kDone);
  const std::string prompt = "Directory for extracted files ? ";
  const std::string menu_seen = crlf(kTitle + small_archive().banner + kMenu);
  // The line is typed in key mode too: the program edits and echoes it.
  const PtyMode keys = PtyMode::keys;
  const MenuCase cases[] = {
      {"Enter", {{kMenuEnd, "\r", keys}}, 0, count},
      {"Space and a line",
       {{kMenuEnd, " ", keys}, {prompt, "sub\r", keys}},
       0,
       prompt + "sub\r\n" + count},
      {"Escape while typing discards the line",
       {{kMenuEnd, " ", keys}, {prompt, "ab\x1b", keys}, {"\b \b\b \b", "sub\r", keys}},
       0,
       prompt + "ab\b \b\b \bsub\r\n" + count},
      {"Escape", {{kMenuEnd, "\x1b", keys}}, 1, "Quit...\r\n"},
      {"arrow key, then Enter", {{kMenuEnd, "\x1b[A", keys}, {"", "\r", keys}}, 0, count},
  };
  for (const MenuCase& c : cases) {
    PtyResult r = run_menu(c.steps, "C");
    EXPECT_FALSE(r.timed_out) << c.label;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.label;
    EXPECT_EQ(r.output, menu_seen + c.after_menu) << c.label;
  }
}

// The golden two-volume sample with its first volume missing at first: the
// next-disk prompt on a terminal, answered until the volume is there.
struct VolumeRun {
  TempDir disk, work;
  std::string sample = std::string(KX7_FIXTURES) + "/samples/07-two-volumes/";
  PtyResult result;

  VolumeRun() {
    write_file(disk.file("archive.bin"), read_file(sample + "archive.bin"));
    write_file(disk.file("archive.002"), read_file(sample + "archive.002"));
  }
  void play(const std::vector<PtyStep>& disk_steps) {
    std::vector<PtyStep> steps = {
        {kMenuEnd, " ", PtyMode::keys},
        {"Directory for extracted files ? ", "VOLUMES\\DISK\r", PtyMode::keys}};
    steps.insert(steps.end(), disk_steps.begin(), disk_steps.end());
    result = run_in_pty(sfx(disk.file("archive.bin"), {}, work.path()), steps);
  }
  void insert_volume() const {
    write_file(disk.file("archive.001"), read_file(sample + "archive.001"));
  }
  // The screen without the echo of the typed line and without `prompts`
  // next-disk prompts, each with its clear line.
  std::string screen_without_dialogue(int prompts) const {
    std::string screen = result.output;
    size_t echo = screen.find("VOLUMES\\DISK\r\n");
    if (echo != std::string::npos) screen.erase(echo, 14);
    const std::string prompt = crlf(kNextDiskPrompt) + "\r" + std::string(72, ' ') + "\r";
    for (int i = 0; i < prompts; ++i) {
      size_t at = screen.find(prompt);
      if (at == std::string::npos) return "(missing prompt)";
      screen.erase(at, prompt.size());
    }
    return screen;
  }
};

TEST(SfxProcess, NextDiskPromptRetriesUntilTheVolumeIsThere) {
  VolumeRun r;
  r.play({{"(next disk)", "x\r", PtyMode::keys},  // x is ignored, Enter retries
          {"(next disk)", "\r", PtyMode::keys, [&] { r.insert_volume(); }}});
  EXPECT_FALSE(r.result.timed_out) << r.result.output;
  EXPECT_EQ(r.result.exit_code, 0);
  EXPECT_EQ(r.screen_without_dialogue(2), crlf(read_file(r.sample + "expected.stdout")));
  EXPECT_EQ(std::filesystem::file_size(r.work.file("VOLUMES/DISK/PACKAGE/CORE.PAK")), 71111u);
  EXPECT_EQ(std::filesystem::file_size(r.work.file("VOLUMES/DISK/PACKAGE/INSTALL.CFG")), 999u);
}

TEST(SfxProcess, NextDiskPromptQuitsOnQ) {
  VolumeRun r;
  r.play({{"(next disk)", "q", PtyMode::keys}});
  EXPECT_FALSE(r.result.timed_out);
  EXPECT_EQ(r.result.exit_code, 1);
  const std::string clear = "\r" + std::string(72, ' ') + "\r";
  EXPECT_THAT(r.result.output, HasSubstr(crlf(kNextDiskPrompt) + clear + "Quit..."));
  EXPECT_EQ(r.result.output.substr(r.result.output.size() - 7), "Quit...");
}

// A UTF-8 locale, and no locale at all (a bare container), both show the
// box in UTF-8.
TEST(SfxProcess, MenuInUtf8ShowsTheEnterKeyArrow) {
  for (const char* locale : {"C.UTF-8", ""}) {
    SCOPED_TRACE(locale);
    PtyResult r = run_menu({{"(quit)", "\x1b", PtyMode::keys}}, locale);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.output, HasSubstr("\u2502 Press \u2502 Enter \u25C4\u2500\u2500\u2518\u2502"));
    EXPECT_THAT(r.output, HasSubstr("Quit...\r\n"));
  }
}

TEST(RunProcess, PassesInputArgumentZeroAndEnvironmentAndCapturesBoth) {
  ProcessRecipe recipe;
  recipe.program = "/bin/sh";
  recipe.argv = {"shell-name", "-c", "cat; echo \"$0:$FOO\" >&2; exit 3"};
  recipe.env = {"FOO=bar"};
  recipe.stdin_bytes = std::string("in\0put", 6);
  ProcessResult r = run_process(recipe);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, std::string("in\0put", 6));
  EXPECT_EQ(r.err, "shell-name:bar\n");
}

TEST(RunProcess, KillsAChildThatOutlivesItsTimeout) {
  ProcessRecipe recipe;
  recipe.program = "sh";
  recipe.argv = {"sh", "-c", "exec sleep 30"};
  recipe.env = {"PATH=/usr/bin:/bin"};
  recipe.timeout_ms = 200;
  ProcessResult r = run_process(recipe);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, 9);
}

TEST(RunInPty, PlaysTheStepsOnATerminal) {
  ProcessRecipe recipe;
  recipe.program = "/bin/sh";
  recipe.argv = {"sh", "-c", "test -t 0 && printf 'ready? '; read line; echo \"got:$line\""};
  recipe.env = {"PATH=/usr/bin:/bin"};
  PtyResult r = run_in_pty(recipe, {{"ready? ", "yes\r"}});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("got:yes\r\n"), std::string::npos) << r.output;
}

TEST(ArchiveBuilder, PlacesTheHeaderWhereAsked) {
  ArchiveRecipe recipe;
  recipe.banner = "banner";
  recipe.header_offset = 12345;
  recipe.file_count = 7;
  recipe.stream = kEmptyStream;
  std::string file = make_archive(recipe);
  ASSERT_EQ(file.size(), 12345u + 37 + 6);
  EXPECT_EQ(file.substr(12345, 13), "KX7SFX Header");
  EXPECT_EQ(file.substr(12345 - 6, 6), "banner");
  EXPECT_EQ(static_cast<uint8_t>(file[12345 + 21]), 7);
  EXPECT_EQ(static_cast<uint8_t>(file[12345 + 35]), 6);  // banner_length
  EXPECT_EQ(file.substr(12345 + 29, 4), "\x46\x37\x28\xAC");
}

// A banner byte must not drive the terminal: on a raw CP437 terminal the
// escape byte is shown as "?", while a pipe still gets the bytes as stored.
TEST(SfxProcess, EscapeInTheBannerNeverReachesATerminalRaw) {
  ArchiveRecipe recipe = small_archive();
  recipe.banner = "\xB3 \x1b[2J\x1b]0;owned\x07 \xB3\n";
  TempDir dir;
  write_file(dir.file("setup.exe"), make_archive(recipe));
  ProcessRecipe process = sfx(dir.file("setup.exe"), {}, dir.path());
  process.env = {"LC_ALL=C", "TZ=UTC"};
  PtyResult shown = run_in_pty(process, {{kMenuEnd, "\x1b", PtyMode::keys}});
  EXPECT_EQ(shown.output.find('\x1b'), std::string::npos);
  EXPECT_NE(shown.output.find("\xB3 ?[2J?]0;owned\x07 \xB3"), std::string::npos);

  process.stdin_bytes = "\x1b";
  ProcessResult piped = run_process(process);
  EXPECT_NE(piped.out.find(recipe.banner), std::string::npos);
}

}  // namespace
}  // namespace kx7::testing
