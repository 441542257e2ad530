// The DOS image as DOS users meet it: DOSBox, headless, runs the archive
// from a batch file with its input and output redirected, and the exit code
// comes back through an IF ERRORLEVEL ladder. What DOS wrote is then read
// from the host folder that DOSBox mounted as C:.
//
// DOSBox 0.74 fakes two of the calls the program makes: setting attributes
// (4301h) and a file's date and time (5701h) succeed without changing the
// host's file; and it refuses names with characters beyond ASCII. So the
// files are compared by name, size and contents, and their dates and
// read-only bits by the words the program handed to DOS, which ERRTO.COM
// notes (tests/dos/errto.asm).
#include "tools/dos_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "container/config_header.h"
#include "tests/support/archive_builder.h"
#include "tests/support/sfx_runs.h"
#include "tests/support/sha256.h"

namespace kx7::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSamples = std::string(KX7_FIXTURES) + "/samples";
// What the harness puts in C:\; the program runs in C:\OUT.
constexpr char kArchiveName[] = "SFX.EXE";

struct DosResult {
  int exit_code = -1;
  std::string out;  // CR LF line ends made "\n"
  std::string err;
  std::vector<std::string> tree;  // "PATH SIZE SHA-256" below C:\OUT
  // What the program asked DOS to set for each file it finished, as
  // "PATH DATE TIME ro|rw" (the words in hexadecimal), sorted.
  std::vector<std::string> settings;
};

// DOS holds a name in 8.3 form: "AFTER-ZERO.TXT" is stored as "AFTER-ZE.TXT".
std::string dos_name(const std::string& path) {
  std::string result, component;
  auto flush = [&] {
    const size_t dot = component.find('.');
    std::string base = component.substr(0, dot).substr(0, 8);
    if (dot != std::string::npos) base += "." + component.substr(dot + 1).substr(0, 3);
    result += base;
    component.clear();
  };
  for (char c : path) {
    if (c == '/') {
      flush();
      result += '/';
    } else {
      component += c;
    }
  }
  flush();
  return result;
}

// ERRTO.COM's log: "T DATE TIME" for the handle about to be closed, then
// "A ATTRIBUTES PATH" for the file. An "A" line without a "T" before it
// clears a read-only file out of the way.
std::vector<std::string> settings_of(const std::string& log) {
  std::vector<std::string> settings;
  std::stringstream lines(log);
  std::string pending;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("T ", 0) == 0) {
      pending = line.substr(2);
    } else if (line.rfind("A ", 0) == 0 && !pending.empty()) {
      std::string path = line.substr(7);
      std::replace(path.begin(), path.end(), '\\', '/');
      path = dos_name(path);
      const bool read_only = (std::stoi(line.substr(2, 4), nullptr, 16) & 1) != 0;
      settings.push_back(path + " " + pending + (read_only ? " ro" : " rw"));
      pending.clear();
    }
  }
  std::sort(settings.begin(), settings.end());
  return settings;
}

std::string without_carriage_returns(std::string text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Every file below `root` as "PATH SIZE SHA-256", sorted.
std::vector<std::string> tree_of(const std::string& root) {
  std::vector<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = read_file(entry.path().string());
    files.push_back(fs::relative(entry.path(), root).string() + " " + std::to_string(bytes.size()) +
                    " " + sha256_hex(bytes));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One batch line per exit code from 255 down, as DOS's shell tells them.
std::string errorlevel_ladder() {
  std::string text;
  for (int code = 255; code >= 1; --code) {
    text += "IF ERRORLEVEL " + std::to_string(code) + " GOTO E" + std::to_string(code) + "\r\n";
  }
  text += "ECHO 0 > C:\\EXIT.TXT\r\nGOTO END\r\n";
  for (int code = 1; code <= 255; ++code) {
    text += ":E" + std::to_string(code) + "\r\nECHO " + std::to_string(code) +
            " > C:\\EXIT.TXT\r\nGOTO END\r\n";
  }
  return text + ":END\r\n";
}

// A DOS machine for one run: C:\ is the folder `drive`, the archive is
// C:\SFX.EXE (volumes beside it), the program runs in C:\OUT.
class DosMachine {
 public:
  DosMachine() : drive_(dir_.file("C")) { fs::create_directories(drive_ + "/OUT"); }

  std::string drive_file(const std::string& name) const { return drive_ + "/" + name; }
  std::string out_dir() const { return drive_ + "/OUT"; }

  // `before` runs first in C:\OUT (a command of DOS's shell, or empty).
  DosResult run(const std::string& arguments, const std::string& input,
                const std::string& before = "") {
    write_file(drive_file("IN.TXT"), input);
    write_file(drive_file("ERRTO.COM"), read_file(KX7_ERRTO));
    std::string batch = "@ECHO OFF\r\nCD \\OUT\r\n";
    if (!before.empty()) batch += before + "\r\n";
    batch += "C:\\ERRTO.COM C:\\STDERR.TXT C:\\CALLS.TXT C:\\" + std::string(kArchiveName) + " " +
             arguments + " < C:\\IN.TXT > C:\\STDOUT.TXT\r\n";
    write_file(drive_file("RUN.BAT"), batch + errorlevel_ladder());
    write_file(dir_.file("dos.conf"),
               "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncycles=max\n"
               "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
               "[autoexec]\nmount c \"" +
                   drive_ + "\"\nc:\ncall RUN.BAT\nexit\n");
    ProcessRecipe recipe;
    recipe.program = KX7_DOSBOX;
    recipe.argv = {"dosbox", "-conf", dir_.file("dos.conf")};
    // HOME: DOSBox writes its own settings file there on a first start.
    recipe.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "TZ=UTC",
                  "HOME=" + dir_.path()};
    recipe.timeout_ms = 60000;
    const ProcessResult process = run_process(recipe);
    EXPECT_FALSE(process.timed_out) << "DOSBox did not finish";
    DosResult result;
    const std::string exit_text = read_file(drive_file("EXIT.TXT"));
    if (!exit_text.empty()) result.exit_code = std::stoi(exit_text);
    result.out = without_carriage_returns(read_file(drive_file("STDOUT.TXT")));
    result.err = without_carriage_returns(read_file(drive_file("STDERR.TXT")));
    result.tree = tree_of(out_dir());
    result.settings = settings_of(read_file(drive_file("CALLS.TXT")));
    return result;
  }

 private:
  TempDir dir_;
  std::string drive_;
};

std::string dos_image() { return read_file(KX7_DOS_IMAGE_PATH); }

// ---- The golden samples ----

// expected.tree's lines as "PATH SIZE SHA-256" with the names DOS gives.
std::vector<std::string> expected_dos_tree(const std::string& sample) {
  std::vector<std::string> files;
  std::stringstream lines(read_file(kSamples + "/" + sample + "/expected.tree"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    std::stringstream fields(line);
    std::string path, size, sha;
    fields >> path >> size >> sha;
    files.push_back(dos_name(path) + " " + size + " " + sha);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A time of expected.tree ("2019-10-01T17:05:00Z") as DOS's date and time
// words in hexadecimal, "DATE TIME".
std::string dos_words(const std::string& time) {
  int year, month, day, hour, minute, second;
  std::sscanf(time.c_str(), "%d-%d-%dT%d:%d:%dZ", &year, &month, &day, &hour, &minute, &second);
  char text[16];
  std::snprintf(text, sizeof text, "%04X %04X", (year - 1980) << 9 | month << 5 | day,
                hour << 11 | minute << 5 | second / 2);
  return text;
}

// expected.tree's lines as "PATH DATE TIME ro|rw", DOS names.
std::vector<std::string> expected_settings(const std::string& sample) {
  std::vector<std::string> settings;
  std::stringstream lines(read_file(kSamples + "/" + sample + "/expected.tree"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    std::stringstream fields(line);
    std::string path, size, sha, time, mode;
    fields >> path >> size >> sha >> time >> mode;
    settings.push_back(dos_name(path) + " " + dos_words(time) + " " + mode);
  }
  std::sort(settings.begin(), settings.end());
  return settings;
}

std::string sample_arguments(const std::string& sample) {
  std::stringstream lines(read_file(kSamples + "/" + sample + "/args.txt"));
  std::string arguments;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) arguments += (arguments.empty() ? "" : " ") + line;
  }
  return arguments;
}

// The sample's archive with the DOS program in front: everything from the
// header search's start on (banner, header, stream) is the archive's own.
void install_sample(DosMachine& machine, const std::string& sample) {
  const std::string dir = kSamples + "/" + sample;
  const std::string archive = read_file(dir + "/archive.bin");
  ASSERT_GT(dos_image().size(), kHeaderSearchStart);
  write_file(machine.drive_file(kArchiveName), dos_image() + archive.substr(kHeaderSearchStart));
  for (const char* volume : {"001", "002", "003"}) {
    const std::string name = dir + "/archive." + volume;
    if (fs::exists(name))
      write_file(machine.drive_file(std::string("SFX.") + volume), read_file(name));
  }
}

class DosSample : public ::testing::TestWithParam<const char*> {};

// Every sample whose names DOS can hold comes out as on Linux.
TEST_P(DosSample, RunsAsExpected) {
  const std::string sample = GetParam();
  const std::string dir = kSamples + "/" + sample;
  DosMachine machine;
  install_sample(machine, sample);
  const DosResult result = machine.run(sample_arguments(sample), read_file(dir + "/stdin.bin"));
  EXPECT_EQ(result.exit_code, std::stoi(read_file(dir + "/expected.exit")));
  EXPECT_EQ(result.out, replace_all(read_file(dir + "/expected.stdout"), "@ARGUMENT0@",
                                    std::string("C:\\") + kArchiveName));
  EXPECT_EQ(result.err, read_file(dir + "/expected.stderr"));
  EXPECT_EQ(result.tree, expected_dos_tree(sample));
  EXPECT_EQ(result.settings, expected_settings(sample));
}

// "02-long-matches" as a test name: "02_long_matches".
std::string test_name(std::string sample) {
  std::replace(sample.begin(), sample.end(), '-', '_');
  return sample;
}

INSTANTIATE_TEST_SUITE_P(Samples, DosSample,
                         ::testing::Values("02-long-matches", "03-run-cuts", "05-damaged-member",
                                           "06-truncated", "07-two-volumes", "08-usage"),
                         [](const auto& info) { return test_name(info.param); });

// The two samples with names DOS cannot hold: a CP437 name (DOSBox's drives
// take ASCII names only) and "V1..2.TXT" (two dots). Everything before that
// member comes out as expected; then the run ends as DOS answers.
struct RefusedName {
  const char* sample;
  const char* last_line;  // the expected output's last line that DOS shows
  int exit_code;
  const char* error;
};

void PrintTo(const RefusedName& c, std::ostream* os) { *os << c.sample; }

class DosSampleRefusedName : public ::testing::TestWithParam<RefusedName> {};

TEST_P(DosSampleRefusedName, EndsAtTheName) {
  const RefusedName& c = GetParam();
  const std::string dir = kSamples + "/" + c.sample;
  DosMachine machine;
  install_sample(machine, c.sample);
  const DosResult result = machine.run(sample_arguments(c.sample), read_file(dir + "/stdin.bin"));
  const std::string expected = read_file(dir + "/expected.stdout");
  const size_t end = expected.find(c.last_line);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(result.out, expected.substr(0, end + std::strlen(c.last_line)));
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.err, std::string("\nFATAL ERROR: ") + c.error + "\n");
  for (const std::string& file : result.tree) {
    const std::vector<std::string> all = expected_dos_tree(c.sample);
    EXPECT_NE(std::find(all.begin(), all.end(), file), all.end()) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, DosSampleRefusedName,
    ::testing::Values(RefusedName{"01-banner-tree", "Extracting DOCS\\EMPTY.LOG OK   \n", 3,
                                  "Cannot create directory"},
                      RefusedName{"04-refused-names", "Skipping ..\\..\\HOME\\BIG.LOG OK   \n", 2,
                                  "Unable to write to file"}),
    [](const auto& info) { return test_name(info.param.sample); });

// ---- Archives made by `kx7 create --dos`, run on DOS and on Linux ----

struct Member {
  std::string name;  // 8.3 and upper-case, as DOS keeps it
  std::string bytes;
};

// The same members packed twice, by `kx7 create --dos` and without it, and
// both archives run with the same arguments and input.
struct TwoRuns {
  DosResult dos;
  ProcessResult linux_run;
  std::vector<std::string> linux_tree;
};

class DosArchive : public ::testing::Test {
 protected:
  void pack(const std::vector<Member>& members, const std::vector<std::string>& options = {}) {
    for (const Member& m : members) {
      fs::create_directories(fs::path(source_.file("PKG/" + m.name)).parent_path());
      write_file(source_.file("PKG/" + m.name), m.bytes);
    }
    for (const bool dos : {true, false}) {
      ProcessRecipe recipe;
      recipe.program = tool_path();
      recipe.argv = {"kx7",     "create",
                     "-o",      packed_.file(dos ? "dos/SFX.EXE" : "linux/SFX.EXE"),
                     "--mtime", "2001-02-03T04:05:06Z",
                     "--utc"};
      if (dos) recipe.argv.push_back("--dos");
      recipe.argv.insert(recipe.argv.end(), options.begin(), options.end());
      recipe.argv.push_back(".");  // the members without a folder of their own
      recipe.cwd = source_.file("PKG");
      fs::create_directories(packed_.file(dos ? "dos" : "linux"));
      const ProcessResult made = run_process(recipe);
      ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    for (const auto& entry : fs::directory_iterator(packed_.file("dos"))) {
      write_file(dos_.drive_file(entry.path().filename().string()),
                 read_file(entry.path().string()));
    }
  }

  // Names of the packed files to leave out of both runs (a missing volume).
  void remove_packed(const std::string& name) {
    fs::remove(dos_.drive_file(name));
    fs::remove(packed_.file("linux/" + name));
  }

  // `files` are placed in the destination of both runs first.
  TwoRuns run_both(const std::string& arguments, const std::string& input,
                   const std::vector<Member>& files = {}) {
    const std::string linux_out = packed_.file("linux-out");
    for (const Member& m : files) {
      for (const std::string& root : {dos_.out_dir(), linux_out}) {
        fs::create_directories(fs::path(root + "/" + m.name).parent_path());
        write_file(root + "/" + m.name, m.bytes);
      }
    }
    fs::create_directories(linux_out);
    TwoRuns runs;
    runs.dos = dos_.run(arguments, input);
    ProcessRecipe recipe;
    recipe.program = packed_.file("linux/SFX.EXE");
    recipe.argv = {recipe.program};
    std::stringstream words(arguments);
    for (std::string word; words >> word;) recipe.argv.push_back(word);
    recipe.env = {"LC_ALL=C", "TZ=UTC"};
    recipe.stdin_bytes = input;
    recipe.cwd = linux_out;
    runs.linux_run = run_process(recipe);
    runs.linux_tree = tree_of(linux_out);
    return runs;
  }

  // Argument 0, which the usage text repeats, is C:\SFX.EXE on DOS.
  void expect_same(const TwoRuns& runs) const {
    EXPECT_EQ(runs.dos.exit_code, runs.linux_run.exit_code);
    const std::string linux_name = packed_.file("linux/SFX.EXE");
    const std::string dos_archive = std::string("C:\\") + kArchiveName;
    EXPECT_EQ(runs.dos.out, replace_all(runs.linux_run.out, linux_name, dos_archive));
    EXPECT_EQ(runs.dos.err, replace_all(runs.linux_run.err, linux_name, dos_archive));
    EXPECT_EQ(runs.dos.tree, runs.linux_tree);
  }

  TempDir source_;
  TempDir packed_;
  DosMachine dos_;
};

// Some megabytes, compressible and not, in nested folders.
TEST_F(DosArchive, FewMegabytesComeOutAsOnLinux) {
  std::string text;
  while (text.size() < 2'500'000) {
    text += "Line " + std::to_string(text.size() % 9973) + " of the manual, chapter " +
            std::to_string(text.size() % 17) + ".\n";
  }
  pack({{"DOCS/MANUAL.TXT", text},
        {"DATA/NOISE.BIN", noise_bytes(700'000, 7)},
        {"README.TXT", "Read me.\n"}});
  const TwoRuns runs = run_both("-o DEST", "");
  EXPECT_EQ(runs.dos.exit_code, 0) << runs.dos.err;
  expect_same(runs);
  EXPECT_EQ(runs.dos.tree.size(), 3u);
}

// A volume that is not there: the next-disk prompt, answered from the
// redirected input with Enter (still missing) and then Q.
TEST_F(DosArchive, MissingVolumeIsAskedForAndQuit) {
  pack({{"DATA/NOISE.BIN", noise_bytes(60'000, 3)}}, {"--volume-size", "20k"});
  ASSERT_TRUE(fs::exists(dos_.drive_file("SFX.002")));
  remove_packed("SFX.002");
  const TwoRuns runs = run_both("DEST", "\rq");
  EXPECT_EQ(runs.dos.exit_code, 1);
  EXPECT_NE(runs.dos.out.find("Insert next disk"), std::string::npos) << runs.dos.out;
  expect_same(runs);
}

// The overwrite question for files already there: No for one, Yes for the
// other.
TEST_F(DosArchive, OverwriteQuestionTakesRedirectedAnswers) {
  pack({{"A.TXT", "new a\n"}, {"B.TXT", "new b\n"}, {"C.TXT", "new c\n"}});
  const TwoRuns runs =
      run_both("DEST", "ny", {{"DEST/A.TXT", "old a\n"}, {"DEST/B.TXT", "old b\n"}});
  EXPECT_EQ(runs.dos.exit_code, 0) << runs.dos.err;
  EXPECT_NE(runs.dos.out.find("Overwrite 'DEST\\A.TXT'"), std::string::npos) << runs.dos.out;
  expect_same(runs);
  EXPECT_EQ(read_file(dos_.out_dir() + "/DEST/A.TXT"), "old a\n");
  EXPECT_EQ(read_file(dos_.out_dir() + "/DEST/B.TXT"), "new b\n");
}

// SEASTART through COMSPEC ("/c"), then its removal.
TEST_F(DosArchive, SetupProgramRunsThroughComspec) {
  pack({{"SEASTART.BAT", "@ECHO %1> C:\\RAN.TXT\r\n"}, {"README.TXT", "Read me.\n"}},
       {"--run-seastart"});
  const DosResult result = dos_.run("DEST", "");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(dos_.drive_file("RAN.TXT")), "DEST\\\r\n");
  EXPECT_FALSE(fs::exists(dos_.out_dir() + "/DEST/SEASTART.BAT"));
  EXPECT_TRUE(fs::exists(dos_.out_dir() + "/DEST/README.TXT"));
}

// A member named as a DOS device ("CON" is the console in every folder)
// is never opened for writing: the run ends there, as for any file that
// cannot be made in a folder that exists.
TEST_F(DosArchive, DeviceNamesAreNotWritten) {
  pack({{"A.TXT", "first\n"}, {"CON.TXT", "to the console\n"}, {"Z.TXT", "last\n"}});
  const DosResult result = dos_.run("-o DEST", "");
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.err, "\nFATAL ERROR: Cannot create directory\n");
  EXPECT_EQ(result.out.find("Everything went OK"), std::string::npos) << result.out;
  EXPECT_EQ(result.tree, tree_of(dos_.out_dir()));
  EXPECT_TRUE(fs::exists(dos_.out_dir() + "/DEST/A.TXT"));
  EXPECT_FALSE(fs::exists(dos_.out_dir() + "/DEST/Z.TXT"));
}

// The menu and the command line, answered from the redirected input: DOS
// and Linux show, ask and leave the same.
struct InputCase {
  const char* name;
  const char* arguments;
  const char* input;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class DosInputs : public DosArchive, public ::testing::WithParamInterface<InputCase> {};

TEST_P(DosInputs, AnsweredAsOnLinux) {
  pack({{"DOCS/GUIDE.TXT", "Guide.\n"}, {"README.TXT", "Read me.\n"}});
  const TwoRuns runs = run_both(GetParam().arguments, GetParam().input);
  expect_same(runs);
}

INSTANTIATE_TEST_SUITE_P(
    Menu, DosInputs,
    ::testing::Values(InputCase{"EnterIsTheCurrentDirectory", "", "\r"},
                      InputCase{"EscapeQuits", "", "\x1b"}, InputCase{"EndOfInputQuits", "", ""},
                      InputCase{"SpaceAsksForTheDirectory", "", " SUB\\DIR\r\n"},
                      InputCase{"UsageRepeatsArgumentZero", "/?", ""},
                      InputCase{"DotIsTheCurrentDirectory", "-o .", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool carries the image the build made, byte for byte, and tells it
// from the Linux one.
TEST(DosImageInTheTool, IsTheBuiltImage) {
  EXPECT_EQ(embedded_dos_image(), dos_image());
  EXPECT_TRUE(is_dos_image(embedded_dos_image()));
  EXPECT_FALSE(is_dos_image(read_file(KX7_SFX_PATH)));
}

// The archive tool reads a DOS archive as it reads a Linux one: the layout
// behind the program image is the same.
TEST_F(DosArchive, ToolTestsListsAndExtractsIt) {
  pack({{"DATA/NOISE.BIN", noise_bytes(50'000, 5)}, {"README.TXT", "Read me.\n"}});
  const std::string archive = packed_.file("dos/SFX.EXE");
  // What each command shows of it.
  const std::pair<const char*, const char*> shows[] = {
      {"test", "2 files, 50009 bytes, all sound"},
      {"list", "DATA/NOISE.BIN"},
      {"info", "\nimage:          DOS (MZ .EXE)\n"}};
  for (const auto& [command, shown] : shows) {
    ProcessRecipe recipe;
    recipe.program = tool_path();
    recipe.argv = {"kx7", command, archive};
    const ProcessResult result = run_process(recipe);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.err;
    EXPECT_NE(result.out.find(shown), std::string::npos) << command << ": " << result.out;
  }
  ProcessRecipe recipe;
  recipe.program = tool_path();
  recipe.argv = {"kx7", "extract", archive, "--target", packed_.file("extracted"), "--quiet"};
  const ProcessResult result = run_process(recipe);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(packed_.file("extracted/DATA/NOISE.BIN")), noise_bytes(50'000, 5));
}

#if defined(KX7_BOCHS)
// ---- The entry on a CPU that enforces segment limits and has V86 mode ----

// Boots bochs from a floppy that holds `disk`; what the guest wrote to
// port E9h. Bochs's debugger reads "c" (continue) first.
std::string run_on_bochs(std::string disk) {
  TempDir dir;
  disk.resize(1474560, '\0');
  write_file(dir.file("floppy.img"), disk);
  write_file(dir.file("bochsrc"), std::string("megs: 16\nromimage: file=") + KX7_BOCHS_BIOS +
                                      "\nvgaromimage: file=" + KX7_VGA_BIOS +
                                      "\nfloppya: 1_44=" + dir.file("floppy.img") +
                                      ", status=inserted\nboot: floppy\n"
                                      "display_library: rfb, options=\"timeout=0\"\n"
                                      "port_e9_hack: enabled=1\nlog: " +
                                      dir.file("bochs.log") +
                                      "\npanic: action=fatal\nerror: action=report\n"
                                      "info: action=ignore\nclock: sync=none\n");
  ProcessRecipe recipe;
  recipe.program = KX7_BOCHS;
  recipe.argv = {"bochs", "-q", "-f", dir.file("bochsrc")};
  recipe.env = {"HOME=" + dir.path()};
  recipe.stdin_bytes = "c\n";
  recipe.timeout_ms = 30000;
  const ProcessResult result = run_process(recipe);
  EXPECT_FALSE(result.timed_out);
  return result.out;
}

// tests/dos/unreal_boot.asm: an access past 64 KB faults before unreal
// mode, none does after it, and the memory routines reach across 64 KB
// boundaries.
TEST(DosRealMode, UnrealModeAndMemoryRoutinesOnACpuWithLimits) {
  const std::string out = run_on_bochs(read_file(KX7_UNREAL_BOOT));
  EXPECT_NE(out.find("unreal ok\n"), std::string::npos) << out;
}

// tests/dos/v86_boot.asm runs the image's entry in V86 mode under a monitor
// that stands in for DOS: the refusal's text, then exit code 1.
TEST(DosRealMode, RefusesToRunInV86Mode) {
  const std::string out = run_on_bochs(read_file(KX7_V86_BOOT) + dos_image());
  EXPECT_NE(out.find("This program needs the processor in real mode; it cannot run\r\n"
                     "under a V86 memory manager such as EMM386.\r\nexit code 1\n"),
            std::string::npos)
      << out;
}
#endif

}  // namespace
}  // namespace kx7::testing
