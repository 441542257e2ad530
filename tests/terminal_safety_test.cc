// Bytes from the archive that reach the terminal: member names and the
// banner must not be able to drive it. On a UTF-8 console every CP437 byte,
// the control range included, is shown as its glyph, so no ESC, BEL or
// other control byte from the archive reaches the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/sfx_runs.h"

namespace kx7::testing {
namespace {

// The archive's own control bytes: ESC, BEL, BS, TAB, the CSI-like 0x9B, DEL.
const std::string kHostileName = "E\x1b[2J\x07\x08\x09\x9b\x7f.TXT";
const std::string kHostileNameShown = "E\u2190[2J\u2022\u25D8\u25CB\u00A2\u2302.TXT";

// Standard output of the program: no byte below 0x20 other than the line
// ends and the carriage returns that it writes itself.
std::vector<std::string> control_bytes(const std::string& out) {
  std::vector<std::string> found;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F) {
      found.push_back("byte " + std::to_string(c) + " at " + std::to_string(i));
    }
  }
  return found;
}

TEST(TerminalSafety, ControlBytesInNamesAndBannerShowAsGlyphsOnAUtf8Console) {
  TempDir dir;
  ArchiveRecipe recipe;
  recipe.banner =
      "banner \x1b]0;title\x07 \x1b[31mred\x9b"
      "1m end";
  recipe.file_count = 1;
  recipe.stream = compressed({{kHostileName, "data"}});
  write_file(dir.file("archive.bin"), make_archive(recipe));
  ProcessResult r =
      run_sfx(dir.file("archive.bin"), {"."}, dir.path(), "", 20000, {"LC_ALL=C.UTF-8"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "banner \u2190]0;title\u2022 \u2190[31mred\u00A21m end")) << r.out;
  EXPECT_TRUE(contains(r.out, "\rExtracting " + kHostileNameShown + " OK   ")) << r.out;
  std::vector<std::string> found = control_bytes(r.out);
  EXPECT_TRUE(found.empty()) << found.size() << " control bytes, first " << found[0];
}

#ifdef KX7_TOOL_PATH
// The archive tool shows names it cannot print escaped, whatever the locale.
TEST(TerminalSafety, ToolListShowsUnprintableNameBytesEscaped) {
  TempDir dir;
  write_file(dir.file("archive.bin"),
             archive_of(compressed({{kHostileName, "data"}, {"L\nF\rCR.TXT", "x"}})));
  for (const char* locale : {"LC_ALL=C.UTF-8", "LC_ALL=C"}) {
    SCOPED_TRACE(locale);
    ProcessRecipe recipe;
    recipe.program = KX7_TOOL_PATH;
    recipe.argv = {"kx7", "list", dir.file("archive.bin")};
    recipe.env = {locale, "TZ=UTC"};
    recipe.timeout_ms = 20000;
    ProcessResult r = run_process(recipe);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "E\\x1B[2J\\x07\\x08\\x09")) << r.out;
    EXPECT_TRUE(contains(r.out, "L\\x0AF\\x0DCR.TXT")) << r.out;
    std::vector<std::string> found = control_bytes(r.out + r.err);
    for (size_t i = 0; i < r.out.size(); ++i) {
      if (r.out[i] == '\r') found.push_back("CR at " + std::to_string(i));
    }
    EXPECT_TRUE(found.empty()) << found.size() << " control bytes, first " << found[0];
  }
}
#endif

}  // namespace
}  // namespace kx7::testing
