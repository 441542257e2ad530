// The archive tool as users meet it: kx7 run as a process, and the archives
// it makes run as programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/tool_process.h"
#include "tools/encoder_coder.h"
#include "writer/archive_writer.h"
#include "writer/tree_walk.h"

#ifdef KX7_TOOL_PATH

namespace kx7 {
namespace {

using testing::ProcessRecipe;
using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;

using testing::kStamp;
using testing::put_file;
using testing::random_bytes;

// Gives a file the fixed time and fails the test if that cannot be done. The ASSERT returns from
// this function only, so the caller still runs on.
void stamp(const std::string& path) { ASSERT_TRUE(testing::stamp(path)); }

ProcessResult run(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& locale = "C") {
  return testing::run_tool(args, cwd, locale);
}

using testing::run_archive;

// Makes text of repeated words that compresses well, in contrast to random_bytes. The C++ standard
// fixes the generator's output, so a seed gives the same text on every platform.
std::string text_bytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"kx7 ", "archive ", "volume ", "\n", "member ", "x"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < n) text += kWords[random() % 6];
  // The last word may run past n, so the text is cut to exactly n bytes; n = 0 gives an empty
  // text.
  text.resize(n);
  return text;
}

// Every file under root, by relative path.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Folders are passed over, so an empty folder leaves no trace in the result.
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), root).string()] =
          read_file(entry.path().string());
    }
  }
  return files;
}

// Gives each test its own folder and runs the tool in it, so that relative names in the arguments
// and dir.file() in the checks meet. The tests for self-extraction build on it.
class ToolTest : public ::testing::Test {
 protected:
  // A small tree: in/a.txt, in/sub/b.bin, in/empty.
  void make_input() {
    put_file(dir.file("in/a.txt"), "hello\n");
    put_file(dir.file("in/sub/b.bin"), random_bytes(3000, 1));
    // Mode 0444 is what the listing later shows as "r---", without the archive attribute.
    put_file(dir.file("in/empty"), "", 0444);
    // The time is set last, because writing a file changes it. Setting it needs ownership, not
    // write permission, so the read-only file takes it too.
    for (const char* name : {"in/a.txt", "in/sub/b.bin", "in/empty"}) stamp(dir.file(name));
  }
  ProcessResult create(std::vector<std::string> args) {
    // The command goes in front of the caller's options; args is the function's own copy.
    args.insert(args.begin(), "create");
    return run(args, dir.path());
  }
  TempDir dir;
};

TEST_F(ToolTest, CreateListTestInfo) {
  make_input();
  ProcessResult r = create({"-o", "a.sfx", "in"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress bar without a terminal
  // A result of 0 from rfind means the line begins with this text. The total is 6 + 3000 + 0
  // bytes, and the compressed size behind it is left open.
  EXPECT_EQ(r.out.rfind("a.sfx: 3 files, 3006 bytes, compressed to ", 0), 0u) << r.out;

  r = run({"list", "a.sfx"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string listing = r.out;
  const std::string members =
      "      Size  Date       Time      Attr  Name\n"
      "         6  2001-09-09 01:46:40  ---a  in/a.txt\n"
      "         0  2001-09-09 01:46:40  r---  in/empty\n"
      "      3000  2001-09-09 01:46:40  ---a  in/sub/b.bin\n";
  EXPECT_EQ(listing.substr(0, members.size()), members);
  // Twenty-one characters cover the ten-column total, two blanks and "3 files, ". What follows
  // depends on the compression.
  EXPECT_EQ(listing.substr(members.size(), 21), "      3006  3 files, ") << listing;
  EXPECT_EQ(r.err, "");

  r = run({"test", "a.sfx"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "a.sfx: 3 files, 3006 bytes, all sound\n");

  r = run({"info", "a.sfx"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("last_volume:    0\nfile_count:     3\nrun_seastart:   0\n"
                       "banner_length:  0\n"),
            std::string::npos)
      << r.out;
}

TEST_F(ToolTest, NamesReachTheTerminalSafely) {
  put_file(dir.file("caf\xC3\xA9.txt"), "x");  // café.txt
  ASSERT_EQ(create({"-o", "a.sfx", "caf\xC3\xA9.txt"}).exit_code, 0);
  ProcessResult r = run({"list", "a.sfx"}, dir.path());
  // é is byte 0x82 in CP437. The C locale cannot show it, so the stored byte is written as an
  // escape.
  EXPECT_NE(r.out.find("  caf\\x82.txt\n"), std::string::npos) << r.out;
  r = run({"list", "a.sfx"}, dir.path(), "C.UTF-8");
  EXPECT_NE(r.out.find("  caf\xC3\xA9.txt\n"), std::string::npos) << r.out;

  // An escape sequence in a name is shown, never played.
  put_file(dir.file("esc\x1b[2Jname"), "x");
  ASSERT_EQ(create({"-o", "b.sfx", "esc\x1b[2Jname"}).exit_code, 0);
  r = run({"list", "b.sfx"}, dir.path(), "C.UTF-8");
  EXPECT_NE(r.out.find("  esc\\x1B[2Jname\n"), std::string::npos) << r.out;
  // Not one raw escape byte may reach the output, even in a UTF-8 locale.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST_F(ToolTest, BannerIsStoredFramedAndShown) {
  make_input();
  put_file(dir.file("banner.txt"), "Welcome to the caf\xC3\xA9\n");
  ASSERT_EQ(create({"-o", "a.sfx", "--banner", "banner.txt", "--run-seastart", "in"}).exit_code, 0);
  const ProcessResult r = run({"info", "a.sfx"}, dir.path(), "C.UTF-8");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string joining = "╞";
  for (int i = 0; i < 72; ++i) joining += "═";
  // Two lines of 74 characters, each with a line end, make 150 at one byte a character: 72 inside
  // the frame and one at either side.
  EXPECT_NE(r.out.find("run_seastart:   1\nbanner_length:  150\n"), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find("banner:\n" + joining + "╡\n│Welcome to the café" + std::string(53, ' ') + "│\n"),
      std::string::npos)
      << r.out;
}

TEST_F(ToolTest, DamagedAndTruncatedArchivesFail) {
  put_file(dir.file("in/text"), text_bytes(100000, 2));
  put_file(dir.file("in/z"), "last");
  stamp(dir.file("in/text"));
  stamp(dir.file("in/z"));
  ASSERT_EQ(create({"-o", "a.sfx", "in"}).exit_code, 0);
  const std::string good = read_file(dir.file("a.sfx"));
  const ProcessResult info = run({"info", "a.sfx"}, dir.path());
  const size_t at = info.out.find("data_offset:");
  ASSERT_NE(at, std::string::npos) << info.out;
  // "data_offset:" is twelve characters long, and stoul steps over the blanks in front of the
  // number.
  const size_t data_offset = std::stoul(info.out.substr(at + 12));
  // Makes sure that the middle of the stream and the cut at 300 bytes both lie well inside it.
  ASSERT_GT(good.size(), data_offset + 1000);

  // Sixteen bytes: a single changed bit may fall where nothing depends on
  // it (the length code behind an end-of-block marker is read and ignored).
  std::string flipped = good;
  for (size_t k = 0; k < 16; ++k)
    flipped[data_offset + (good.size() - data_offset) / 2 + k] ^= 0x5A;
  testing::write_file(dir.file("flipped.sfx"), flipped, 0755);
  for (const char* command : {"test", "list"}) {
    const ProcessResult r = run({command, "flipped.sfx"}, dir.path());
    EXPECT_EQ(r.exit_code, 13) << command << r.out << r.err;
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
  }

  // The header stays whole and the stream stops early, so this must be reported as damage, not as
  // a missing header.
  testing::write_file(dir.file("cut.sfx"), good.substr(0, data_offset + 300), 0755);
  ProcessResult r = run({"test", "cut.sfx"}, dir.path());
  EXPECT_EQ(r.exit_code, 13) << r.out << r.err;
  EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;

  testing::write_file(dir.file("plain"), std::string(20000, 'x'));
  r = run({"info", "plain"}, dir.path());
  EXPECT_EQ(r.exit_code, 13);
  EXPECT_NE(r.err.find("no archive header"), std::string::npos) << r.err;
  // A file that is not there gives 2, while one with unusable content gives 13.
  r = run({"test", "nonexistent"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
}

// file_count is shown signed, by info as by the extractor's count line.
TEST_F(ToolTest, InfoShowsTheFileCountAsTheExtractorDoes) {
  // Values on both sides of the sign bit: 0xFFFFFFFB must be shown as -5 and 0x80000000 as
  // -2147483648, while 0x7FFFFFFF stays positive.
  for (const uint32_t count : {0xFFFFFFFBu, 0x80000000u, 0x7FFFFFFFu, 3u}) {
    testing::ArchiveRecipe recipe;
    recipe.file_count = count;
    // The stream has no members, so the number shown can only come from the header, and the
    // extraction still ends well.
    recipe.stream = testing::kEmptyStream;
    testing::write_file(dir.file("a.sfx"), testing::make_archive(recipe), 0755);
    const std::string shown = std::to_string(static_cast<int32_t>(count));
    const ProcessResult info = run({"info", "a.sfx"}, dir.path());
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("\nfile_count:     " + shown + "\n"), std::string::npos) << info.out;
    ProcessRecipe program;  // the built program on the archive: its argument 0
    program.program = KX7_SFX_PATH;
    // The built program opens the archive that its argument 0 names, so no joined file has to be
    // started here.
    program.argv = {dir.file("a.sfx"), "out"};
    program.env = {"LC_ALL=C", "TZ=UTC"};
    program.cwd = dir.path();
    const ProcessResult extracted = run_process(program);
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_NE(extracted.out.find("\nThere are " + shown + " files in this archive\n"),
              std::string::npos)
        << extracted.out;
  }
}

// A read that fails while the header is searched is a read error (exit 2),
// never "no archive header"; kx7 extract reports it as the program does.
TEST_F(ToolTest, ReadErrorInTheHeaderSearchIsReported) {
  if (!std::filesystem::exists("/proc/self/mem")) {
    GTEST_SKIP() << "needs /proc/self/mem to make a read error; not available here";
  }
  // The tool's own memory, whose offset 12,000 cannot be read (EIO).
  std::filesystem::create_symlink("/proc/self/mem", dir.file("mem.sfx"));
  for (const char* command : {"info", "test", "list"}) {
    const ProcessResult r = run({command, "mem.sfx"}, dir.path());
    // Were the failed read taken for the end of the file, the result would be 13, as for a file
    // without a header.
    EXPECT_EQ(r.exit_code, 2) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, "kx7: cannot read mem.sfx: Input/output error\n") << command;
  }
  const ProcessResult e = run({"extract", "mem.sfx", "dest"}, dir.path());
  EXPECT_EQ(e.exit_code, 40);  // the device error number
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err, "\nFATAL ERROR: Unable to read from file\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("DEST")));
}

// Codes the decoded stream with one byte changed: a well-formed stream whose
// member fails its check.
class DamagingCoder final : public StreamCoder {
 public:
  // The position at counts decoded bytes from the start of the stream, before any compression.
  DamagingCoder(CompressedSink& sink, uint64_t at) : inner_({6, 1}, sink), at_(at) {}
  void write(const uint8_t* data, size_t n) override {
    // The caller's bytes are const, so the change is made in a copy.
    std::string copy(reinterpret_cast<const char*>(data), n);
    // The byte is changed in the one call whose range covers it: with done_ at 100, n at 100 and
    // at_ at 150 it is copy[50]. Testing at_ >= done_ first keeps the unsigned difference from
    // wrapping.
    if (at_ >= done_ && at_ < done_ + n) copy[at_ - done_] ^= 0x01;
    // Counts the bytes of all calls, so the position holds however the writer splits its data.
    done_ += n;
    inner_.write(reinterpret_cast<const uint8_t*>(copy.data()), n);
  }
  // The inner coder must be finished as well, or the stream would lack its end.
  void finish() override { inner_.finish(); }

 private:
  EncoderCoder inner_;
  uint64_t at_;
  uint64_t done_ = 0;
};

TEST_F(ToolTest, DamagedMemberIsNamed) {
  put_file(dir.file("in/a"), "first member");
  put_file(dir.file("in/b"), text_bytes(5000, 13));
  put_file(dir.file("in/c"), "after the damage");
  const auto members = collect_members({dir.file("in")}, {}, [](const std::string&) {});
  // In the data of in\b: behind a's record and b's header.
  const uint64_t at = member_record_size(members[0]) + 1 + 14 + 4 + 100;
  // These archives are only read by the tool and not started, so any bytes will do for the program
  // in front.
  write_archive(dir.file("bad.sfx"), "image", "", members, {},
                [at](CompressedSink& sink) { return std::make_unique<DamagingCoder>(sink, at); });

  ProcessResult r = run({"test", "bad.sfx"}, dir.path());
  EXPECT_EQ(r.exit_code, 13);
  EXPECT_EQ(r.err,
            "kx7: bad.sfx: member \"in/b\" is damaged (its length or check value does "
            "not match)\n");
  r = run({"list", "bad.sfx"}, dir.path());
  EXPECT_EQ(r.exit_code, 13);
  EXPECT_NE(r.out.find("  in/a\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  in/b  DAMAGED\n"), std::string::npos) << r.out;
  // The damage is in the content, not in the coding, so the listing goes on to the member behind
  // it.
  EXPECT_NE(r.out.find("  in/c\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "kx7: bad.sfx: 1 damaged member(s)\n");
}

TEST_F(ToolTest, ListMarksNamesTheExtractorNeverWrites) {
  put_file(dir.file("f"), "x");
  std::vector<MemberEntry> members =
      collect_members({dir.file("f")}, {}, [](const std::string&) {});
  // Three entries share one source file and differ only in the names given below, which
  // collect_members would not produce from this folder.
  members.push_back(members[0]);
  members.push_back(members[0]);
  members[1].name = "..\\up";
  members[2].name = "C:\\x\x01";
  write_archive(dir.file("odd.sfx"), "image", "", members, {}, encoder_coder({6, 1}));
  const ProcessResult r = run({"list", "odd.sfx"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("---a  f\n"), std::string::npos) << r.out;
  // The name is shown with slashes, and the control character in the next one as an escape. Such
  // members do not make list fail.
  EXPECT_NE(r.out.find("---a  ../up  (never extracted: unsafe name)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("---a  C:/x\\x01  (never extracted: unsafe name)\n"), std::string::npos)
      << r.out;
}

// A name of a folder (the destination itself, as an empty name or "." is,
// or one ending in "\", shown as "/") ends the extraction there: list marks it, test fails
// naming it.
TEST_F(ToolTest, NamesOfAFolderAreShownToEndTheExtraction) {
  put_file(dir.file("f"), "x");
  const std::vector<MemberEntry> one =
      collect_members({dir.file("f")}, {}, [](const std::string&) {});
  // Each pair is the name as stored and the name as shown.
  for (const auto& [name, shown] :
       std::vector<std::pair<std::string, std::string>>{{"", ""}, {".", "."}, {"sub\\", "sub/"}}) {
    SCOPED_TRACE("name \"" + name + "\"");
    std::vector<MemberEntry> members = {one[0], one[0], one[0]};
    // The folder's name stands between two ordinary members, so the checks can tell that list
    // carries on past it.
    members[1].name = name;
    members[2].name = "g";
    write_archive(dir.file("odd.sfx"), "image", "", members, {}, encoder_coder({6, 1}));
    ProcessResult r = run({"list", "odd.sfx"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(
        r.out.find("---a  " + shown + "  (ends the extraction: names a folder, not a file)\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("---a  f\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("---a  g\n"), std::string::npos) << r.out;
    r = run({"test", "odd.sfx"}, dir.path());
    EXPECT_EQ(r.exit_code, 13);
    // No summary is printed for an archive whose extraction would end early.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kx7: odd.sfx: member \"" + shown +
                         "\" names a folder, not a file: extracting the archive ends there\n");
  }
}

TEST_F(ToolTest, RefusedInputWritesNothing) {
  put_file(dir.file("in/\xE6\x97\xA5\xE6\x9C\xAC.txt"), "x");  // 日本.txt
  // Without the extension record a name needs a CP437 form.
  ProcessResult r = create({"--plain", "-o", "a.sfx", "in"});
  EXPECT_EQ(r.exit_code, 2);
  // The name has no CP437 form and --plain leaves no other place for it, so create stops before
  // the archive exists.
  EXPECT_NE(r.err.find("no CP437 form"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.sfx")));

  // Nothing is packed for an output that cannot be written.
  std::filesystem::remove(dir.file("in/\xE6\x97\xA5\xE6\x9C\xAC.txt"));
  put_file(dir.file("in/f"), "x");
  // The output is checked first: an existing folder and, below, a missing parent folder are each
  // refused with a message of their own.
  r = create({"-o", "in", "in"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "kx7: cannot write the archive \"in\": it is a directory\n");
  r = create({"-o", "nowhere/a.sfx", "in"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "kx7: cannot write the archive into \"nowhere/\": No such file or directory\n");
  std::filesystem::remove(dir.file("in/f"));

  put_file(dir.file("big"), "");
  // 2^32 bytes is one more than a 32-bit size can hold. The file is sparse and takes next to no
  // disk space.
  ASSERT_EQ(truncate(dir.file("big").c_str(), int64_t{1} << 32), 0);
  r = create({"-o", "a.sfx", "big"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("big"), std::string::npos) << r.err;
  // The folder holds just what the test put there, so no archive and no temporary file was left by
  // any of the refused runs.
  EXPECT_EQ(std::vector<std::string>({"big", "in"}), [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }());
}

TEST_F(ToolTest, InterruptedCreateLeavesNoFiles) {
  put_file(dir.file("zeros"), "");
  ASSERT_EQ(truncate(dir.file("zeros").c_str(), 900000000), 0);  // sparse: costs nothing
  // Started by hand and not through run(), because the test has to send a signal while the tool is
  // still at work.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(KX7_TOOL_PATH, "kx7", "create", "-l", "1", "-o", "z.sfx", "zeros", nullptr);
    // Reached only if the start fails. _exit ends the child at once, without running the exit
    // handlers it shares with the test program.
    _exit(127);
  }
  // Interrupt once the archive's temporary file is there: the work has begun.
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(e.path().filename());
    }
    return names;
  };
  // The input alone is one entry and the temporary file makes two. The wait lasts about five
  // seconds at the least before it gives up.
  for (int tries = 0; tries < 5000 && listing().size() < 2; ++tries) usleep(1000);
  EXPECT_EQ(listing().size(), 2u);
  kill(pid, SIGINT);
  int status = 0;
  // The folder may be looked at only after this, when the tool has ended and its clearing up is
  // done.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The tool must end by the signal itself, not with an exit code, so that a calling shell sees
  // the interruption.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(listing(), std::vector<std::string>{"zeros"});
}

TEST_F(ToolTest, UsageHelpAndVersion) {
  // The parts are searched for anywhere in the output, and an empty part is found in any text.
  // Requests for help succeed on standard output, while wrong usage gives 1 and explains itself on
  // standard error.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* out_part;
    const char* err_part;
  } cases[] = {
      {{}, 1, "", "Usage: kx7 COMMAND"},
      {{"--help"}, 0, "Exit codes: 0 success", ""},
      {{"--version"}, 0, "kx7 ", ""},
      {{"frobnicate"}, 1, "", "unknown command"},
      {{"create", "--help"}, 0, "Usage: kx7 create -o ARCHIVE", ""},
      {{"create", "in"}, 1, "", "-o ARCHIVE is required"},
      {{"create", "-o", "a.sfx"}, 1, "", "no PATH"},
      {{"create", "-o", "a.sfx", "-l", "0", "in"}, 1, "", "level"},
      {{"create", "-o", "a.sfx", "--volume-size", "10", "in"}, 1, "", "minimum"},
      {{"create", "-o", "a.sfx", "--volume-size", "1x", "in"}, 1, "", "invalid size"},
      {{"create", "-o", "a.sfx", "--bogus", "in"}, 1, "", "unknown option --bogus"},
      {{"list", "--help"}, 0, "Usage: kx7 list [--json] ARCHIVE", ""},
      {{"test", "--help"}, 0, "Usage: kx7 test [--json] ARCHIVE", ""},
      {{"info", "--help"}, 0, "Usage: kx7 info [--json] ARCHIVE", ""},
      {{"extract", "--help"}, 0, "Usage: kx7 extract ARCHIVE", ""},
      {{"list"}, 1, "", "ARCHIVE is missing"},
      {{"info", "a", "b"}, 1, "", "one ARCHIVE only"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(c.args, dir.path());
    const std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit_code, c.exit_code) << label << ": " << r.err;
    EXPECT_NE(r.out.find(c.out_part), std::string::npos) << label << ": " << r.out;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << label << ": " << r.err;
  }
}

TEST_F(ToolTest, ProgressLineOnlyOnATerminal) {
  // A little over 4 MiB that hardly compresses, so that both commands have enough to do for a
  // progress line.
  put_file(dir.file("big"), random_bytes((4 << 20) + 4096, 12));  // stays large compressed
  // The order matters: create makes the big.sfx that test then reads.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"create", "-l", "1", "-o", "big.sfx", "big"},
        std::vector<std::string>{"test", "big.sfx"}}) {
    ProcessRecipe recipe;
    recipe.program = KX7_TOOL_PATH;
    recipe.argv = {"kx7"};
    recipe.argv.insert(recipe.argv.end(), args.begin(), args.end());
    recipe.env = {"LC_ALL=C", "TZ=UTC", "TERM=dumb"};
    recipe.cwd = dir.path();
    const testing::PtyResult shown = testing::run_in_pty(recipe, {});
    EXPECT_EQ(shown.exit_code, 0) << shown.output;
    // Percentage and speed vary from run to run, so only the signs around them are looked for.
    EXPECT_NE(shown.output.find("%  "), std::string::npos) << args[0] << ": " << shown.output;
    EXPECT_NE(shown.output.find("/s"), std::string::npos) << args[0] << ": " << shown.output;

    // The same command again without a terminal, which must leave standard error empty.
    const ProcessResult piped = run(args, dir.path());
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.err, "") << args[0];
  }
}

// --- Through the self-extractor ---

class SelfExtractTest : public ToolTest {
 protected:
  // A varied tree under in/.
  std::map<std::string, std::string> make_varied() {
    // Besides empty, tiny, deep and non-ASCII entries there are three files one byte below, at and
    // one byte above 32256 bytes. Runs and noise give data that compress very well and hardly at
    // all.
    std::map<std::string, std::string> files = {
        {"in/empty", ""},
        {"in/one", "1"},
        {"in/half_minus", text_bytes(32255, 3)},
        {"in/half", text_bytes(32256, 4)},
        {"in/half_plus", text_bytes(32257, 5)},
        {"in/run", std::string(70000, 'r')},
        {"in/noise", random_bytes(20000, 6)},
        {"in/d1/d2/d3/d4/d5/d6/leaf", "deep"},
        {"in/caf\xC3\xA9.txt", "e acute"},
    };
    // Forty small files of 0, 11, 22 and so on up to 429 bytes, so f0 is empty.
    for (int i = 0; i < 40; ++i) files["in/many/f" + std::to_string(i)] = text_bytes(i * 11, i);
    for (const auto& [name, data] : files) put_file(dir.file(name), data);
    return files;
  }
  void expect_extracted(const std::map<std::string, std::string>& files, const std::string& root) {
    // Names first, then contents, so that a failure stays readable.
    const std::map<std::string, std::string> got = tree(root);
    std::vector<std::string> got_names, expected_names;
    for (const auto& entry : got) got_names.push_back(entry.first);
    for (const auto& [name, data] : files) expected_names.push_back(name.substr(0));
    std::sort(expected_names.begin(), expected_names.end());
    // An ASSERT, because at() below would throw for a file that was not extracted. Additional
    // files are caught here too.
    ASSERT_EQ(got_names, expected_names);
    for (const auto& [name, data] : files) EXPECT_TRUE(got.at(name) == data) << name;
  }
};

TEST_F(SelfExtractTest, ArchiveRunsItselfIntoADestination) {
  const auto files = make_varied();
  ASSERT_EQ(create({"-o", "a.sfx", "in"}).exit_code, 0);
  // The destination is there beforehand, and its name is relative to the folder the archive runs
  // in.
  std::filesystem::create_directory(dir.file("out"));
  const ProcessResult r = run_archive(dir.file("a.sfx"), {"out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Everything went OK\n"), std::string::npos) << r.out;
  expect_extracted(files, dir.file("out"));

  // The embedded image is the built self-extractor, byte for byte.
  ASSERT_EQ(create({"-o", "b.sfx", "--stub", KX7_SFX_PATH, "in"}).exit_code, 0);
  // Equal archives show that the program built into the tool and the one given with --stub are the
  // same.
  EXPECT_TRUE(read_file(dir.file("a.sfx")) == read_file(dir.file("b.sfx")));

  // kx7 extract takes the same flow.
  std::filesystem::create_directory(dir.file("out2"));
  const ProcessResult e = run({"extract", "a.sfx", "out2"}, dir.path());
  ASSERT_EQ(e.exit_code, 0) << e.out << e.err;
  // Identical output for two destinations also shows that the destination's name is not part of
  // it.
  EXPECT_EQ(e.out, r.out);
  expect_extracted(files, dir.file("out2"));
}

TEST_F(SelfExtractTest, VolumesOfManySizesExtract) {
  const std::map<std::string, std::string> files = {
      {"in/text", text_bytes(10000, 8)},
      {"in/noise", random_bytes(3000, 9)},
      {"in/sub/small", "small"},
  };
  for (const auto& [name, data] : files) put_file(dir.file(name), data);
  // 64 bytes gives many small volumes, and "1k" is 1024, so it differs from "1000".
  for (const char* size : {"64", "700", "1000", "1k", "2500"}) {
    ASSERT_EQ(create({"-o", "setup", "--volume-size", size, "in"}).exit_code, 0) << size;
    ASSERT_TRUE(std::filesystem::exists(dir.file("setup.001"))) << size;
    // Relative: a first argument that begins with "/" is taken for an option.
    const std::string out = std::string("out") + size;
    std::filesystem::create_directory(dir.file(out));
    const ProcessResult r = run_archive(dir.file("setup"), {out}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << size << r.out << r.err;
    expect_extracted(files, dir.file(out));
    const ProcessResult t = run({"test", "setup"}, dir.path());
    EXPECT_EQ(t.exit_code, 0) << size << t.err;
    // Clears away the archive and its volumes, so the setup.001 asked for above belongs to the
    // current size. The extracted folders begin with "out" and stay.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().filename().string().rfind("setup", 0) == 0) std::filesystem::remove(e.path());
    }
  }
}

TEST_F(SelfExtractTest, MissingVolumeIsReported) {
  put_file(dir.file("in/noise"), random_bytes(5000, 7));
  ASSERT_EQ(create({"-o", "s.exe", "--volume-size", "2k", "in"}).exit_code, 0);
  // The last volume is taken away; the one before it is still there and full.
  ASSERT_TRUE(std::filesystem::remove(dir.file("s.002")));
  ProcessResult r = run({"info", "s.exe"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("last_volume:    2\n"), std::string::npos) << r.out;
  // "2k" is 2048 bytes, and info goes through the volumes one by one, giving a size or marking the
  // gap.
  EXPECT_NE(r.out.find("s.001 (2048 bytes)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("s.002 (missing)\n"), std::string::npos) << r.out;
  r = run({"test", "s.exe"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  // test has to name the file that is missing, not just fail.
  EXPECT_NE(r.err.find("s.002"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kx7

#endif  // KX7_TOOL_PATH
