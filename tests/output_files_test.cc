/*
 * Runs open_output, ask_overwrite, make_directories and is_directory against a FakePlatform whose
 * files, directories, queued keys and printed text the tests set and read directly. The fixture
 * installs catch_ending as the end handler; it stores the ending in globals and jumps back, so a
 * test that expects an ending calls setjmp(g_jump) first and reads the globals afterwards. The
 * overwrite mode is shared between the fixture and its OutputFiles, so one answer of Always or
 * Never also governs the open calls that follow in the same test.
 */
#include "container/output_files.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/messages.h"
#include "tests/support/fake_platform.h"

namespace kx7 {
namespace {

using testing::FakePlatform;

std::jmp_buf g_jump;
EndKind g_kind;
int g_code;
// Held as a string of its own, so it can be compared after the jump has left the frames that
// supplied the text.
std::string g_message;

// Does not return: the longjmp makes setjmp in the test yield 1, so the code that asked for the
// ending never runs on past it. The details travel in globals because longjmp carries only an int.
void catch_ending(EndKind kind, int code, const char* message) {
  g_kind = kind;
  g_code = code;
  g_message = message;
  std::longjmp(g_jump, 1);
}

// The capital in each word is its key, hence nEver: N already means No.
const std::string kQuestion = "Overwrite 'OLD.TXT' (Yes/No/Always/nEver/Quit) ? ";

class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_end_handler(catch_ending);
    // No ending checked here has code -1, so a code left by an earlier test cannot pass for a new
    // one.
    g_code = -1;
  }
  void TearDown() override { set_end_handler(previous_); }

  // open_output on a copy of the text, which must come back unchanged.
  int open(const std::string& path) {
    // A plain buffer: the endings jump out of open_output past this frame.
    char text[256];
    // Text beyond 255 characters would be cut and then fail the comparison below, so test paths
    // must stay short.
    std::snprintf(text, sizeof text, "%s", path.c_str());
    int handle = open_output(files, text);
    EXPECT_EQ(std::string(text), path) << "path not restored";
    // A negative handle means the file was skipped, so there is nothing to close. An ending jumps
    // past this line as well.
    if (handle >= 0) platform.close_file(handle);
    return handle;
  }

  FakePlatform platform;
  OverwriteMode mode = OverwriteMode::ask;
  // Must stay below platform and mode: members are initialised in order of declaration. An answer
  // changes mode through this object, and a test that assigns mode changes what the next open
  // does.
  OutputFiles files{platform, mode};
  EndHandler previous_ = nullptr;
};

TEST_F(OutputFilesTest, AnswersToTheQuestion) {
  struct Case {
    std::vector<int> keys;
    bool write;
    OverwriteMode mode_after;
  };
  // Other codes (Enter, a two-code key, digits) are ignored without output.
  const Case cases[] = {
      {{'y'}, true, OverwriteMode::ask},
      {{'Y'}, true, OverwriteMode::ask},
      {{13, 0, 72, '1', 'n'}, false, OverwriteMode::ask},
      {{'N'}, false, OverwriteMode::ask},
      {{'a'}, true, OverwriteMode::always},
      {{'x', 'A'}, true, OverwriteMode::always},
      {{'e'}, false, OverwriteMode::never},
      {{'E'}, false, OverwriteMode::never},
  };
  for (const Case& c : cases) {
    // Each case gets its own platform and mode, since an Always from one case would silence the
    // question in the next.
    FakePlatform p;
    OverwriteMode m = OverwriteMode::ask;
    OutputFiles f{p, m};
    p.add_file("OLD.TXT", "old");
    p.keys.assign(c.keys.begin(), c.keys.end());
    // The last key is the one that decides, so it names the case in a failure. In {13, 0, 72, '1',
    // 'n'} the first four are passed over and 'n' gives false.
    EXPECT_EQ(ask_overwrite(f, "OLD.TXT"), c.write) << c.keys.back();
    EXPECT_EQ(m, c.mode_after) << c.keys.back();
    // The question stands here once, with no echo: an ignored key neither repeats it nor prints
    // anything.
    EXPECT_EQ(p.out, kQuestion + kClearLine) << c.keys.back();
    EXPECT_TRUE(p.keys.empty());
  }
}

TEST_F(OutputFilesTest, QuitAndEndOfInputEndTheProgram) {
  // The empty queue is end of input, which must end just as 'q' does: kind exit, code 1, and
  // "Quit..." after the cleared line.
  for (std::vector<int> keys : {std::vector<int>{'q'}, std::vector<int>{'Q'}, std::vector<int>{}}) {
    FakePlatform p;
    OutputFiles f{p, mode};
    p.add_file("OLD.TXT", "old");
    p.keys.assign(keys.begin(), keys.end());
    if (setjmp(g_jump) == 0) {
      ask_overwrite(f, "OLD.TXT");
      FAIL() << "no ending";
    }
    EXPECT_EQ(g_kind, EndKind::exit);
    EXPECT_EQ(g_code, 1);
    EXPECT_EQ(p.out, kQuestion + kClearLine + "Quit...");
  }
}

TEST_F(OutputFilesTest, AbsentFileIsNotAskedAbout) {
  EXPECT_TRUE(ask_overwrite(files, "NEW.TXT"));
  EXPECT_EQ(platform.out, "");
}

TEST_F(OutputFilesTest, AfterAlwaysNoMoreQuestionsAfterNeverEverySkipped) {
  platform.add_file("A1", "x");
  platform.add_file("A2", "x");
  // One key for two files: 'a' answers for A1 and turns mode to always, so A2 opens without a
  // question.
  platform.keys = {'a'};
  EXPECT_GE(open("A1"), 0);
  EXPECT_GE(open("A2"), 0);  // no key left: a question would quit
  EXPECT_EQ(platform.out, "Overwrite 'A1' (Yes/No/Always/nEver/Quit) ? " + std::string(kClearLine));

  platform.out.clear();
  // Mode is still always from the first half; without this reset 'E' would never be asked for.
  mode = OverwriteMode::ask;
  platform.keys = {'E'};
  EXPECT_EQ(open("A1"), -1);
  EXPECT_EQ(open("A2"), -1);
  EXPECT_GE(open("NEW"), 0);  // absent files are still written
  EXPECT_EQ(platform.out, "Overwrite 'A1' (Yes/No/Always/nEver/Quit) ? " + std::string(kClearLine));
}

TEST_F(OutputFilesTest, ReadOnlyFileAnsweredYesIsReset) {
  platform.add_file("RO.TXT", "old", kAttrReadOnly | kAttrHidden);
  platform.keys = {'y'};
  EXPECT_GE(open("RO.TXT"), 0);
  // Both old bits are gone and only the archive bit is set, as on a newly written file.
  EXPECT_EQ(platform.files.at("RO.TXT").attributes, kAttrArchive);
  EXPECT_EQ(platform.contents("RO.TXT"), "");  // truncated
}

TEST_F(OutputFilesTest, MissingDirectoriesAreMadeFromTheTop) {
  EXPECT_GE(open("A\\B\\C.TXT"), 0);
  // The last part, C.TXT, is the file name and gets no directory.
  EXPECT_EQ(platform.directories, (std::set<std::string>{"A", "A\\B"}));
  EXPECT_GE(open("X/Y/Z.TXT"), 0);  // "/" separates on this host too
  EXPECT_EQ(platform.directories, (std::set<std::string>{"A", "A\\B", "X", "X\\Y"}));
  EXPECT_TRUE(platform.exists("X\\Y\\Z.TXT"));
}

// Two extractions into one place: a directory found missing and then made
// by the other one is there, as wanted, at any level of the walk.
class RacedDirectoryTest : public OutputFilesTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(RacedDirectoryTest, MadeMeanwhileByAnotherRunCounts) {
  platform.made_by_others = {GetParam()};
  // No ending is expected here; if one comes, this turns it into a failure that shows its message.
  if (setjmp(g_jump) != 0) FAIL() << g_message;
  EXPECT_GE(open("A\\B\\C\\F.TXT"), 0);
  EXPECT_EQ(platform.directories, (std::set<std::string>{"A", "A\\B", "A\\B\\C"}));
}

// The top, middle and last directory of A\B\C\F.TXT, so that each level loses the race once.
INSTANTIATE_TEST_SUITE_P(Levels, RacedDirectoryTest, ::testing::Values("A", "A\\B", "A\\B\\C"));

TEST_F(OutputFilesTest, DriveRootIsNeverMade) {
  EXPECT_GE(open("C:\\X\\Y\\Z.TXT"), 0);
  EXPECT_EQ(platform.directories, (std::set<std::string>{"C:\\X", "C:\\X\\Y"}));
  EXPECT_GE(open("\\R\\S.TXT"), 0);  // nor the root of the current drive
  EXPECT_EQ(platform.directories.count("\\R"), 1u);
  // The text before the first separator of \R\S.TXT is empty, and it must not be taken for a
  // directory to make.
  EXPECT_EQ(platform.directories.count(""), 0u);
}

TEST_F(OutputFilesTest, FileWhereADirectoryIsNeeded) {
  platform.add_file("A", "a file");
  if (setjmp(g_jump) == 0) {
    open("A\\B.TXT");
    FAIL() << "no ending";
  }
  EXPECT_EQ(g_kind, EndKind::fatal_error);
  EXPECT_EQ(g_code, 3);
  EXPECT_EQ(g_message, "Cannot create directory");
}

TEST_F(OutputFilesTest, UnopenableFileInAnExistingDirectoryEndsInTheDirectoryStep) {
  platform.directories = {"D", "D\\F"};  // a directory stands at the file's path
  if (setjmp(g_jump) == 0) {
    open("D\\F");
    FAIL() << "no ending";
  }
  // D exists, yet the code is the same 3 as when a directory cannot be made, because the path has
  // a directory part. The next test has none and gets the access error instead.
  EXPECT_EQ(g_code, 3);
}

TEST_F(OutputFilesTest, UnopenableFileWithoutDirectoryPart) {
  platform.directories = {"F"};
  if (setjmp(g_jump) == 0) {
    open("F");
    FAIL() << "no ending";
  }
  EXPECT_EQ(g_kind, EndKind::fatal_error);
  EXPECT_EQ(g_code, kErrAccessDenied);
  EXPECT_EQ(g_message, "Unable to write to file");
}

TEST_F(OutputFilesTest, MakeDirectoriesOfTheCurrentDirectory) {
  // Writable arrays, because the function takes its path as a changeable buffer; the check on
  // nested below shows that the text is whole again afterwards.
  char dot[] = ".";
  EXPECT_TRUE(make_directories(platform, dot));
  EXPECT_TRUE(platform.directories.empty());
  char nested[] = "P\\Q\\R";
  EXPECT_TRUE(make_directories(platform, nested));
  EXPECT_STREQ(nested, "P\\Q\\R");
  // Here the last part is made too, unlike in open_output, where it names the file.
  EXPECT_EQ(platform.directories, (std::set<std::string>{"P", "P\\Q", "P\\Q\\R"}));
}

TEST_F(OutputFilesTest, IsDirectoryTexts) {
  // Answered from the text alone: the fake platform holds nothing.
  for (const char* path : {"", "\\", ".", "\\.", ".\\", "/", "/.", "./", "C:", "C:\\", "C:.",
                           "C:\\.", "C:.\\", "x:/"}) {
    EXPECT_TRUE(is_directory(platform, path)) << path;
  }
  platform.directories.insert("DIR");
  platform.add_file("FILE", "");
  EXPECT_TRUE(is_directory(platform, "DIR"));
  EXPECT_FALSE(is_directory(platform, "FILE"));
  EXPECT_FALSE(is_directory(platform, "NONE"));
  // Neither this nor ".." is accepted on its text alone, and the fake platform holds no such
  // directory.
  EXPECT_FALSE(is_directory(platform, "C:X"));
  EXPECT_FALSE(is_directory(platform, ".."));
}

}  // namespace
}  // namespace kx7
