// What kx7 extract hands on to the extractor and keeps for itself, and
// which names the tool's patterns take: the cases a script meets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/extract_choice.h"
#include "tools/name_patterns.h"
#include "tools/tool_error.h"

#ifdef KX7_TOOL_PATH  // built with the tool

namespace kx7 {
namespace {

using Args = std::vector<std::string>;

// Each row pairs a command line with three results. The first plain argument is the archive and
// the next is the destination, unless -C or --target has named one; later ones are patterns.
// Patterns add --no-run, but not twice.
TEST(ExtractArguments, DestinationThenPatterns) {
  const struct {
    Args args;
    Args passed;
    Args patterns;
    bool never_asks;
  } cases[] = {
      {{"a.sfx"}, {"a.sfx"}, {}, false},
      {{"a.sfx", "dest"}, {"a.sfx", "dest"}, {}, false},
      {{"a.sfx", "-o", "dest", "docs/*"}, {"a.sfx", "-o", "dest", "--no-run"}, {"docs/*"}, true},
      {{"a.sfx", "-C", "out", "x", "y"},
       {"a.sfx", "--target", "out", "--no-run"},
       {"x", "y"},
       false},
      {{"a.sfx", "--target=out", "x"}, {"a.sfx", "--target=out", "--no-run"}, {"x"}, false},
      // --key's value is no destination; "/o" is a switch, "/opt" a path.
      {{"a.sfx", "--key", "k.pub", "/O", "/opt/game"},
       {"a.sfx", "--key", "k.pub", "/O", "/opt/game"},
       {},
       true},
      {{"a.sfx", "?"}, {"a.sfx", "?"}, {}, false},
      {{"a.sfx", "--yes", "--no-run", "d", "p"}, {"a.sfx", "--yes", "--no-run", "d"}, {"p"}, true},
  };
  for (const auto& c : cases) {
    // The last argument names the row in a failure, as it differs from row to row.
    SCOPED_TRACE(c.args.back());
    const ExtractArguments got = split_extract_arguments(c.args);
    EXPECT_EQ(got.passed, c.passed);
    EXPECT_EQ(got.patterns, c.patterns);
    EXPECT_EQ(got.never_asks, c.never_asks);
  }
  // With no value behind it, -C is refused rather than passed on.
  EXPECT_THROW(split_extract_arguments({"a.sfx", "-C"}), ToolError);
}

TEST(NamePatterns, SelectionTakesWholeNamesAndLeadingFolders) {
  // A pattern must take the whole name or whole leading folders: "docs" takes docs/a but neither
  // docsx/a nor doc.
  MemberSelection selection({"docs", "*.txt", "src/?.c", "unused"});
  for (const char* name : {"docs/a", "docs/sub/b", "x.txt", "deep/y.txt", "src/a.c"}) {
    EXPECT_TRUE(selection.selects(name)) << name;
  }
  for (const char* name : {"docsx/a", "src/ab.c", "doc"}) {
    EXPECT_FALSE(selection.selects(name)) << name;
  }
  // The selection remembers which patterns have matched, so this must follow the selects() calls
  // above.
  EXPECT_EQ(selection.unused(), std::vector<std::string>{"unused"});
  // With no patterns at all, every name is selected.
  EXPECT_TRUE(MemberSelection({}).selects("anything"));
}

TEST(NamePatterns, ExclusionByOwnNameOrByPath) {
  // Without a slash a pattern is held against the last component, so "build" takes in/x/build but
  // not in/build.txt. With one it is held against the path, so c.tmp alone stays.
  const Args patterns = {"*.o", "build", "in/keep/*.tmp"};
  for (const char* name : {"a.o", "in/sub/b.o", "build", "in/x/build", "in/keep/c.tmp"}) {
    EXPECT_TRUE(excluded(patterns, name)) << name;
  }
  for (const char* name : {"a.c", "in/build.txt", "in/other/c.tmp", "c.tmp"}) {
    EXPECT_FALSE(excluded(patterns, name)) << name;
  }
}

}  // namespace
}  // namespace kx7

#endif  // KX7_TOOL_PATH
