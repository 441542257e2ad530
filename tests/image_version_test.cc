// The extractor's version as kx7 info finds it in an archive's program image.
#include "tools/image_version.h"

#include <gtest/gtest.h>

#include <string>

#include "common/version.h"
#include "tests/tool_process.h"

namespace kx7 {
namespace {

TEST(ImageVersion, FoundOnlyAsAWholeVersionLine) {
  const std::string nul(1, '\0');
  const struct {
    std::string image;
    std::string version;
  } cases[] = {
      {nul + "kx7 self-extractor 1.2.3\n" + nul, "1.2.3"},
      {"kx7 self-extractor 2.0.0-rc1+x\n", "2.0.0-rc1+x"},
      // The prefix elsewhere first, then the line.
      {"kx7 self-extractor " + nul + "kx7 self-extractor 0.9\n", "0.9"},
      {"", ""},
      {"kx7 self-extractor 1.2.3", ""},  // no line end
      {"kx7 self-extractor \n", ""},
      {"kx7 self-extractor 1 2\n", ""},
      {"kx7 self-extractor " + std::string(33, '9') + "\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(find_image_version(c.image), c.version) << c.image;
}

#ifdef KX7_TOOL_PATH

// What users see: the archive kx7 makes names the project's version; one made
// with another program image says it does not know.
TEST(ImageVersion, InfoShowsTheExtractorsVersion) {
  testing::TempDir dir;
  testing::put_file(dir.file("a.txt"), "hello\n");
  testing::put_file(dir.file("other.img"), std::string(20000, 'x'));
  ASSERT_EQ(testing::run_tool({"create", "-o", "a.sfx", "a.txt"}, dir.path()).exit_code, 0);
  ASSERT_EQ(testing::run_tool({"create", "-o", "b.sfx", "--stub", "other.img", "a.txt"}, dir.path())
                .exit_code,
            0);
  testing::ProcessResult r = testing::run_tool({"info", "a.sfx"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\nextractor:      kx7 " + std::string(kVersion) + "\n"), std::string::npos)
      << r.out;
  r = testing::run_tool({"info", "b.sfx"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\nextractor:      unknown (no kx7 version in the program image)\n"),
            std::string::npos)
      << r.out;
}

#endif  // KX7_TOOL_PATH

}  // namespace
}  // namespace kx7
