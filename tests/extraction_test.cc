// The extraction run: in process over the fake platform (the SEASTART
// command texts, the incomplete-member rule), and end to end through the
// built self-extractor on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/messages.h"
#include "container/member_stream.h"
#include "decoder/decode_stream.h"
#include "frontend/extraction_run.h"
#include "tests/support/archive_builder.h"
#include "tests/support/fake_platform.h"
#include "tests/support/recording_io.h"
#include "tests/support/screens.h"
#include "tests/support/sfx_runs.h"
#include "tests/support/stream_writer.h"

namespace kx7 {
namespace {

using testing::FakePlatform;

// --- Members and archives. ---

struct Member {
  std::string name;
  std::string data;
  uint16_t attributes = kAttrArchive;
  // Packed as in MS-DOS: years since 1980 from bit 9, month from bit 5, day below. This is (16 <<
  // 9) | (4 << 5) | 21.
  uint16_t date = 0x2095;      // 21 April 1996
  // Hour from bit 11, minute from bit 5, and seconds halved in the low five bits: (2 << 11) | (37
  // << 5).
  uint16_t time = 0x14A0;      // 02:37:00
  int64_t size_override = -1;  // a size that the data does not have
  int header_length = -1;      // fewer header bytes than the whole header
};

std::string record(const Member& m) {
  return testing::member_record({.name = m.name,
                                 .data = m.data,
                                 .attributes = m.attributes,
                                 .header_length = m.header_length,
                                 .size = m.size_override,
                                 .date = m.date,
                                 .time = m.time});
}

// The compressed stream of the records, plus `tail` raw decoded bytes.
std::string compressed(const std::vector<Member>& members, const std::string& tail = "") {
  // Records lie end to end in one decoded stream. A member whose header claims more bytes than it
  // has would take them from the next record, so a member meant to be cut short has to come last.
  std::string decoded;
  for (const Member& m : members) decoded += record(m);
  decoded += tail;
  std::vector<uint8_t> bytes =
      testing::literal_stream(std::vector<uint8_t>(decoded.begin(), decoded.end()));
  return std::string(bytes.begin(), bytes.end());
}

// --- In process, over the fake platform. ---

std::jmp_buf g_jump;
// The handler is a plain function without a context argument, so it leaves the code and message in
// globals. The test reads them after the jump.
int g_code;
std::string g_message;

// Stands in for the end of the process: it keeps the code and the message, then jumps back into
// the test instead of returning to the code that failed. The setjmp must belong to a test body
// that is still running, so a test that expects an ending calls setjmp before run().
void catch_ending(EndKind, int code, const char* message) {
  g_code = code;
  g_message = message;
  std::longjmp(g_jump, 1);
}

// Runs the extraction inside the test process, with files, output and commands held by the fake
// platform. A test calls load, sets a destination if it needs one, then calls run(). The previous
// end handler is put back afterwards, so that a later test cannot jump into a finished one.
class ExtractionRunTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = set_end_handler(catch_ending); }
  void TearDown() override { set_end_handler(previous_); }

  // Puts an archive whose stream starts at offset 100 into the fake and
  // points the archive state at its stream.
  void load(const std::string& stream, uint16_t run_seastart) {
    platform.add_file("SETUP.EXE", std::string(100, 'x') + stream);
    archive.platform = &platform;
    std::snprintf(archive.archive_path, sizeof archive.archive_path, "SETUP.EXE");
    // The handle stays open here because the run reads the stream through it and closes it at the
    // end.
    archive.archive_handle = platform.open_read_host("SETUP.EXE");
    archive.data_offset = 100;
    archive.header.run_seastart = run_seastart;
  }

  void set_destination(const std::string& text) {
    // snprintf cuts the text to its array and terminates it, while destination_length takes the
    // full size of the given text.
    std::snprintf(destination.text, sizeof destination.text, "%s", text.c_str());
    destination.destination_length = static_cast<uint16_t>(text.size());
  }

  int run() { return run_extraction(platform, archive, destination, mode); }

  FakePlatform platform;
  ArchiveFile archive;
  DestinationPath destination;
  OverwriteMode mode = OverwriteMode::ask;
  EndHandler previous_ = nullptr;
};

TEST_F(ExtractionRunTest, SeastartCommandTexts) {
  struct Case {
    std::string destination;
    std::vector<std::string> commands;  // those short enough to run
  };
  // The start command is 2n + 9 characters long and the delete command n + 20, for a destination
  // of n characters. Each is held to the limit by itself: 123 characters run, 124 do not. So at n
  // = 58 the start command (125) is dropped while the delete command (78) still runs, and at n =
  // 104 neither does.
  const std::string d57 = std::string(55, 'D') + ":\\";    // start: 57 + 9 + 57 = 123
  const std::string d58 = std::string(56, 'D') + ":\\";    // start: 125
  const std::string d103 = std::string(101, 'D') + ":\\";  // delete: 4 + 103 + 16 = 123
  const std::string d104 = std::string(102, 'D') + ":\\";
  const std::string d200 = std::string(198, 'D') + ":\\";  // beyond the buffers
  const Case cases[] = {
      {"", {"SEASTART ", "DEL SEASTART.* > NUL"}},
      {"C:\\GAME\\", {"C:\\GAME\\SEASTART C:\\GAME\\", "DEL C:\\GAME\\SEASTART.* > NUL"}},
      {d57, {d57 + "SEASTART " + d57, "DEL " + d57 + "SEASTART.* > NUL"}},
      {d58, {"DEL " + d58 + "SEASTART.* > NUL"}},
      {d103, {"DEL " + d103 + "SEASTART.* > NUL"}},
      {d104, {}},
      {d200, {}},
  };
  for (const Case& c : cases) {
    FakePlatform fresh;
    // One fixture serves all the cases, so files, commands and output are reset; otherwise a case
    // would see the commands of those before it.
    platform.files = fresh.files;
    platform.commands.clear();
    platform.out.clear();
    load(testing::kEmptyStream, 1);
    set_destination(c.destination);
    // A command too long to run is left out silently: the exit code stays 0 and the closing line
    // is the same.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(platform.out, "Everything went OK\n");
    EXPECT_EQ(platform.commands, c.commands) << c.destination.size();
  }
}

TEST_F(ExtractionRunTest, NoCommandWithoutTheFlag) {
  load(testing::kEmptyStream, 0);
  set_destination("C:\\GAME\\");
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(platform.commands.empty());
}

TEST_F(ExtractionRunTest, MembersAreExtractedAndTheArchiveClosed) {
  load(compressed({{"A.TXT", "alpha"}, {"B.TXT", ""}}), 0);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(platform.out,
            "\rExtracting A.TXT OK   \n\rExtracting B.TXT OK   \nEverything went OK\n");
  EXPECT_EQ(platform.contents("A.TXT"), "alpha");
  // The run closes the handle that load opened and marks it with -1.
  EXPECT_EQ(archive.archive_handle, -1);
}

TEST_F(ExtractionRunTest, StreamEndingInsideAMembersDataIsDamage) {
  Member cut{"CUT.BIN", "12345"};
  // The header claims 10 bytes and 5 follow, so the stream ends halfway and the last progress
  // shown is 50%.
  cut.size_override = 10;
  load(compressed({{"A.TXT", "alpha"}, cut}), 1);
  // setjmp returns 0 when first called and 1 when catch_ending jumps back, so the checks below are
  // reached only after an ending. If run() returns normally, FAIL leaves the test.
  if (setjmp(g_jump) == 0) {
    run();
    FAIL() << "no ending";
  }
  EXPECT_EQ(g_code, 13);
  EXPECT_EQ(g_message, "Self extracting archive is damaged");
  EXPECT_EQ(platform.out, "\rExtracting A.TXT OK   \n\rExtracting CUT.BIN 50% ");
  EXPECT_EQ(platform.contents("CUT.BIN"), "12345");  // kept as written
  EXPECT_EQ(platform.files.at("CUT.BIN").date, 0);   // never finished
  // The archive was loaded with the flag set, so the empty list shows that damage ends the run
  // before either command.
  EXPECT_TRUE(platform.commands.empty());
}

TEST_F(ExtractionRunTest, StreamEndingInsideAHeaderIsDamage) {
  // A length byte and part of a header, nothing more.
  load(compressed({{"A.TXT", "alpha"}}, std::string("\x15\x20\x00\x95", 4)), 0);
  if (setjmp(g_jump) == 0) {
    run();
    FAIL() << "no ending";
  }
  EXPECT_EQ(g_code, 13);
  // The length byte 0x15 announces 21 bytes and three follow. The member's name is never complete,
  // so no second "Extracting" line appears.
  EXPECT_EQ(platform.out, "\rExtracting A.TXT OK   \n");
}

TEST(OutputLimit, CutInsideAMemberLeavesItIncomplete) {
  // The run's limit is too large to reach in a test; the sink's state after
  // a smaller limit cuts the stream is what the run looks at.
  struct Quiet final : MemberHandler {
    int finished = 0;
    // Declining a member does not stop the stream: its data is passed over and finish_member is
    // still called, which the counts below rely on.
    bool open_member(const MemberHeader&, bool) override { return false; }
    void member_data(const uint8_t*, uint32_t) override {}
    void member_progress(const MemberHeader&, bool, unsigned) override {}
    void finish_member(const MemberHeader&, bool, uint16_t) override { ++finished; }
  };
  const std::string first = record({"A.TXT", "alpha"});
  std::string decoded = first + record({"B.TXT", std::string(100, 'b')});
  const std::vector<uint8_t> stream =
      testing::literal_stream(std::vector<uint8_t>(decoded.begin(), decoded.end()));
  // The limits fall on the boundary between the members, one byte and 20 bytes into the second
  // record, one byte before its end, and on its end.
  for (uint32_t limit :
       {uint32_t(first.size()), uint32_t(first.size() + 1), uint32_t(first.size() + 20),
        uint32_t(decoded.size() - 1), uint32_t(decoded.size())}) {
    Quiet handler;
    // A new sink and handler for each limit, because both carry state from the decoded bytes.
    MemberSink sink(handler);
    testing::MemorySource source(stream);
    decode_stream(source, sink, limit);
    // Only a limit on a record boundary leaves no member open. One byte past the first record
    // already counts as incomplete, though nothing but the start of a header has arrived.
    const bool whole = limit == first.size() || limit == decoded.size();
    EXPECT_EQ(sink.member_incomplete(), !whole) << limit;
    EXPECT_EQ(handler.finished, limit == decoded.size() ? 2 : 1) << limit;
  }
}

// --- End to end, through the built program. ---

using testing::kClosing;
using testing::kTitle;

// timegm reads the fields as UTC whatever the zone of the test process. The extractor runs with
// TZ=UTC, so the two times can be compared directly. Years count from 1900 and months from 0 in
// struct tm.
time_t utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

// Runs the built extractor as a child process on real files. The archive lies in one temporary
// folder and the run works in another, so the extracted tree holds nothing of the test's own. A
// second run in the same test writes SETUP.EXE anew but finds the work folder as the first run
// left it.
class ProgramTest : public ::testing::Test {
 protected:
  // Writes the archive and runs the program on it from the work folder.
  testing::ProcessResult run(const std::vector<Member>& members,
                             const std::vector<std::string>& args, const std::string& input = "",
                             uint16_t run_seastart = 0, const std::string& comspec = "") {
    testing::ArchiveRecipe recipe;
    recipe.file_count = static_cast<uint32_t>(members.size());
    recipe.run_seastart = run_seastart;
    recipe.stream = compressed(members);
    archive = home.file("SETUP.EXE");
    testing::write_file(archive, testing::make_archive(recipe), 0755);
    testing::ProcessRecipe p;
    p.program = KX7_SFX_PATH;
    // The archive's path is passed as argument zero and the user's arguments follow it, so the
    // extractor sees the command line it would have if the archive itself had been started.
    p.argv = {archive};
    p.argv.insert(p.argv.end(), args.begin(), args.end());
    // A fixed locale and time zone keep the messages and the file times independent of the
    // machine.
    p.env = {"LC_ALL=C", "TZ=UTC"};
    if (!comspec.empty()) p.env.push_back("COMSPEC=" + comspec);
    p.stdin_bytes = input;
    p.cwd = work.path();
    return testing::run_process(p);
  }

  struct stat stat_of(const std::string& relative) {
    // lstat does not follow links, so a symbolic link left at a member's path shows up as a link.
    // If the call fails, the test goes on with a zeroed structure.
    struct stat st = {};
    EXPECT_EQ(lstat(work.file(relative).c_str(), &st), 0) << relative;
    return st;
  }

  testing::TempDir home;  // the archive and scripts
  testing::TempDir work;  // the current directory of the run
  std::string archive;
};

TEST_F(ProgramTest, ExtractsFilesWithContentsTimesAndWriteBits) {
  Member ro{"DOCS\\README.TXT", "read me\n", kAttrReadOnly | kAttrArchive};
  ro.date = static_cast<uint16_t>(((2001 - 1980) << 9) | (3 << 5) | 15);
  // Seconds are stored in steps of two, so 58 is kept as 29 and comes back exact; an odd second
  // could not.
  ro.time = static_cast<uint16_t>((17 << 11) | (25 << 5) | (58 / 2));
  const testing::ProcessResult r =
      run({{"TOP.TXT", "top"}, ro, {"DOCS\\DEEP\\EMPTY", ""}}, {"OUT"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // The screen shows member names with the backslashes they are stored with, while on disk these
  // separate folders.
  EXPECT_EQ(r.out, kTitle + kClosing + "There are 3 files in this archive\n" +
                       "\rExtracting TOP.TXT OK   \n\rExtracting DOCS\\README.TXT OK   \n"
                       "\rExtracting DOCS\\DEEP\\EMPTY OK   \nEverything went OK\n");
  EXPECT_EQ(testing::read_file(work.file("OUT/TOP.TXT")), "top");
  EXPECT_EQ(testing::read_file(work.file("OUT/DOCS/README.TXT")), "read me\n");
  EXPECT_EQ(stat_of("OUT/DOCS/DEEP/EMPTY").st_size, 0);

  const struct stat top = stat_of("OUT/TOP.TXT");
  EXPECT_EQ(top.st_mtime, utc(1996, 4, 21, 2, 37, 0));
  // One write bit is enough here, since the umask may take away those of group and others. For the
  // read-only member below, none may remain.
  EXPECT_NE(top.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
  const struct stat readme = stat_of("OUT/DOCS/README.TXT");
  EXPECT_EQ(readme.st_mtime, utc(2001, 3, 15, 17, 25, 58));
  EXPECT_EQ(readme.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
}

// A name of the destination itself (empty, as every header of 14 bytes or
// fewer holds, or ".") is not refused, and no file can be opened there: the
// run ends at it. A destination still missing is made by the directory step
// and the open fails once more ("Unable to write to file", the open's error
// number); one that exists cannot be made ("Cannot create directory"); the
// current directory as the destination leaves no directory step at all. A
// name ending in "\\" names a folder too and ends the run the same way.
TEST(DestinationNamed, NameOfTheDestinationItselfEndsTheRun) {
  const Member empty{"", "data"};
  Member bare{"", ""};
  bare.header_length = 0;  // no header bytes: size 0, no name
  const Member dot{".", "data"};
  // An ordinary member ahead of the failing one creates OUT, which turns the "missing" cases into
  // the "there" cases.
  const Member first{"A.TXT", "a"};
  struct Case {
    const char* what;
    std::vector<Member> members;
    const char* destination;
    int exit_code;
    const char* message;
    std::vector<std::string> tree;  // the work folder afterwards
  };
  const Case cases[] = {
      {"empty name, destination missing",
       {empty, {"B.TXT", "b"}},
       "OUT",
       kErrAccessDenied,
       kMsgCannotWrite,
       {"OUT/"}},
      {"no header bytes, destination missing",
       {bare},
       "OUT",
       kErrAccessDenied,
       kMsgCannotWrite,
       {"OUT/"}},
      {"\".\", destination missing", {dot}, "OUT", kErrAccessDenied, kMsgCannotWrite, {"OUT/"}},
      {"empty name, destination there",
       {first, empty},
       "OUT",
       kExitNoDirectory,
       kMsgNoDirectory,
       {"OUT/", "OUT/A.TXT"}},
      {"\".\", destination there",
       {first, dot},
       "OUT",
       kExitNoDirectory,
       kMsgNoDirectory,
       {"OUT/", "OUT/A.TXT"}},
      {"\"SUB\\\", destination missing",
       {{"SUB\\", "data"}},
       "OUT",
       kErrAccessDenied,
       kMsgCannotWrite,
       {"OUT/", "OUT/SUB/"}},
      // The host takes the empty path for the current directory: a directory.
      {"empty name, current directory", {empty}, ".", kErrAccessDenied, kMsgCannotWrite, {}},
      {"\".\", current directory", {dot}, ".", kErrAccessDenied, kMsgCannotWrite, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh folders for each case, because the outcome depends on whether OUT already exists.
    testing::TempDir home, work;
    testing::ArchiveRecipe recipe;
    recipe.file_count = static_cast<uint32_t>(c.members.size());
    recipe.stream = compressed(c.members);
    testing::write_file(home.file("SETUP.EXE"), testing::make_archive(recipe));
    const testing::ProcessResult r =
        testing::run_sfx(home.file("SETUP.EXE"), {c.destination}, work.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(r.err, std::string("\nFATAL ERROR: ") + c.message + "\n");
    // Tells the cases that extract A.TXT first from those that fail at once. The failing member
    // prints no "Extracting" line, so A.TXT's line is the only one that can appear.
    const bool after_first = c.members[0].name == first.name;
    EXPECT_EQ(r.out, kTitle + kClosing + "There are " + std::to_string(c.members.size()) +
                         " files in this archive\n" +
                         (after_first ? "\rExtracting A.TXT OK   \n" : ""));
    // The tree shows how far the run got: OUT/ is there even where the only member failed, since
    // the directory step came before the last open.
    EXPECT_EQ(testing::list_tree(work.path()), c.tree);
  }
}

TEST_F(ProgramTest, ExistingFileAnsweredNoIsSkipped) {
  mkdir(work.file("OUT").c_str(), 0755);
  testing::write_file(work.file("OUT/OLD.TXT"), "old");
  // "x" is not an answer and is passed over without asking again; "n" then skips the file. The run
  // goes on to the next member and still ends with exit code 0.
  const testing::ProcessResult r = run({{"OLD.TXT", "new"}, {"NEW.TXT", "n"}}, {"OUT"}, "xn");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kTitle + kClosing + "There are 2 files in this archive\n" +
                       "Overwrite 'OUT\\OLD.TXT' (Yes/No/Always/nEver/Quit) ? " + kClearLine +
                       "\rSkipping OLD.TXT OK   \n\rExtracting NEW.TXT OK   \n"
                       "Everything went OK\n");
  EXPECT_EQ(testing::read_file(work.file("OUT/OLD.TXT")), "old");
}

TEST_F(ProgramTest, ReadOnlyFileAnsweredYesIsReplaced) {
  mkdir(work.file("OUT").c_str(), 0755);
  // Mode 0444 makes the old file read-only, so a yes has to replace a file that could not simply
  // be opened for writing.
  testing::write_file(work.file("OUT/RO.TXT"), "old", 0444);
  // The second name has a forward slash, which separates folders just as a backslash does.
  const testing::ProcessResult r = run({{"RO.TXT", "new"}, {"SUB/SLASH.TXT", "s"}}, {"OUT"}, "y");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(testing::read_file(work.file("OUT/RO.TXT")), "new");
  EXPECT_NE(stat_of("OUT/RO.TXT").st_mode & S_IWUSR, 0u);  // the member is not read-only
  EXPECT_EQ(testing::read_file(work.file("OUT/SUB/SLASH.TXT")), "s");
}

TEST_F(ProgramTest, QuitAtTheQuestion) {
  mkdir(work.file("OUT").c_str(), 0755);
  testing::write_file(work.file("OUT/OLD.TXT"), "old");
  const testing::ProcessResult r = run({{"OLD.TXT", "new"}}, {"OUT"}, "q");
  EXPECT_EQ(r.exit_code, 1);
  // The run stops right after "Quit...": no member line and no closing line follow, and the exit
  // code is 1.
  EXPECT_EQ(r.out, kTitle + kClosing + "There are 1 files in this archive\n" +
                       "Overwrite 'OUT\\OLD.TXT' (Yes/No/Always/nEver/Quit) ? " + kClearLine +
                       "Quit...");
}

TEST_F(ProgramTest, SymbolicLinkAtAMembersPathIsReplaced) {
  testing::write_file(home.file("precious"), "precious");
  mkdir(work.file("OUT").c_str(), 0755);
  ASSERT_EQ(symlink(home.file("precious").c_str(), work.file("OUT/LINK.TXT").c_str()), 0);
  // With -o the existing entry is replaced without a question, so no input is given.
  const testing::ProcessResult r = run({{"LINK.TXT", "member"}}, {"OUT", "-o"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(S_ISREG(stat_of("OUT/LINK.TXT").st_mode));
  EXPECT_EQ(testing::read_file(work.file("OUT/LINK.TXT")), "member");
  // Writing through the link would have changed this file outside the destination. It keeps its
  // text because the link itself was replaced by a regular file.
  EXPECT_EQ(testing::read_file(home.file("precious")), "precious");
}

TEST_F(ProgramTest, IncompleteLastMemberIsDamage) {
  Member cut{"PART.BIN", "12345"};
  cut.size_override = 10;
  const testing::ProcessResult r = run({{"A.TXT", "a"}, cut}, {"OUT"}, "", 1, "/bin/false");
  // The same cut as in the in-process test, 5 of 10 bytes, now seen from outside: the code becomes
  // the exit status, the message goes to standard error, and the partial file stays on disk.
  EXPECT_EQ(r.exit_code, 13);
  EXPECT_EQ(r.err, "\nFATAL ERROR: Self extracting archive is damaged\n");
  EXPECT_EQ(r.out, kTitle + kClosing + "There are 2 files in this archive\n" +
                       "\rExtracting A.TXT OK   \n\rExtracting PART.BIN 50% ");
  EXPECT_EQ(testing::read_file(work.file("OUT/PART.BIN")), "12345");
}

TEST_F(ProgramTest, SeastartRunsThroughComspecAfterTheFinalLine) {
  // The interpreter: logs its arguments and says that it ran.
  const std::string log = home.file("comspec.log");
  const std::string script = home.file("comspec.sh");
  // Each start of the script adds one line to the log, with every argument in its own brackets,
  // and prints "ran". The log thus shows how the command was split into arguments, and the output
  // shows when it ran.
  testing::write_file(script,
                      "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '" + log +
                          "'; done\necho >> '" + log + "'\necho ran\n",
                      0755);
  const testing::ProcessResult r = run({{"SEASTART.BAT", "rem"}}, {"OUT"}, "", 1, script);
  EXPECT_EQ(r.exit_code, 0);
  // The script shares the extractor's standard output. The closing line has to be written out
  // before the first command starts, or "ran" would come ahead of it. The two lines are the start
  // and the delete command.
  const std::string tail = "Everything went OK\nran\nran\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // The interpreter gets two arguments, /c and the whole command as one text, so the redirection
  // to NUL is left for it to carry out. The destination typed as OUT has gained its trailing
  // backslash.
  EXPECT_EQ(testing::read_file(log),
            "[/c][OUT\\SEASTART OUT\\]\n[/c][DEL OUT\\SEASTART.* > NUL]\n");

  // Without the flag the interpreter is never started.
  std::remove(log.c_str());
  // The log was removed first, so its absence afterwards proves that this run did not start the
  // script, although COMSPEC still names it.
  const testing::ProcessResult quiet = run({{"X.TXT", "x"}}, {"out2"}, "", 0, script);
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(access(log.c_str(), F_OK), -1);
}

}  // namespace
}  // namespace kx7
