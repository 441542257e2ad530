#include "container/config_header.h"

#include <gtest/gtest.h>

#include <string>

#include "common/fatal.h"
#include "tests/support/archive_builder.h"
#include "tests/support/fake_platform.h"
#include "tests/support/screens.h"
#include "writer/archive_format.h"

namespace kx7::testing {
namespace {


struct Opened {
  FakePlatform platform;
  ArchiveFile archive;
};

void open_bytes(Opened& o, const std::string& bytes) {
  o.platform.add_file("SETUP.EXE", bytes);
  open_archive(o.archive, o.platform, "SETUP.EXE");
}

// The data offset of the header found in `bytes`, or -1.
int64_t search(const std::string& bytes) {
  Opened o;
  open_bytes(o, bytes);
  return find_config_header(o.archive) ? static_cast<int64_t>(o.archive.data_offset) : -1;
}

TEST(FindConfigHeader, HeaderAtTheSearchStartGivesDataOffset12037) {
  ArchiveRecipe recipe;
  recipe.last_volume = 2;
  recipe.file_count = 0x80000001u;
  recipe.run_seastart = 1;
  recipe.banner = "ban";
  recipe.stream = "stream bytes";
  Opened o;
  open_bytes(o, make_archive(recipe));
  ASSERT_TRUE(find_config_header(o.archive));
  EXPECT_EQ(o.archive.data_offset, 12037u);
  EXPECT_EQ(o.archive.header.last_volume, 2);
  EXPECT_EQ(o.archive.header.file_count, 0x80000001u);
  EXPECT_EQ(o.archive.header.run_seastart, 1);
  EXPECT_EQ(o.archive.header.banner_length, 3);
  EXPECT_EQ(o.archive.header.tag_a, kTagA);
  EXPECT_EQ(o.archive.header.tag_b, kTagB);
}

TEST(FindConfigHeader, FoundInsideTheBytesCarriedIntoTheSecondWindow) {
  ArchiveRecipe recipe;
  recipe.header_offset = 12000 + 7936 + 100;
  recipe.stream = std::string(20000, 's');
  EXPECT_EQ(search(make_archive(recipe)), 12000 + 7936 + 100 + 37);
}

TEST(FindConfigHeader, FoundInsideTheCarriedBytesWhenTheFileEndsSoonAfter) {
  // The file ends within 256 bytes behind the header: the last read brings
  // fewer new bytes than the header's place among the carried ones, or none.
  for (uint32_t tail : {0u, 50u, 150u}) {
    ArchiveRecipe recipe;
    recipe.header_offset = 12000 + 7936 + 100;
    recipe.stream = std::string(tail, 's');
    EXPECT_EQ(search(make_archive(recipe)), 12000 + 7936 + 100 + 37) << tail;
  }
}

// Header offsets around the window boundaries, each with the file ending
// at several distances behind the header: every position is examined,
// including those within the last 256 bytes of the file.
TEST(FindConfigHeader, FoundAtEveryWindowBoundaryWhereverTheFileEnds) {
  const uint32_t boundaries[] = {12000, 12000 + 7936, 12000 + 2 * 7936, 12000 + 3 * 7936};
  const int deltas[] = {0, 1, 36, 37, 100, 219, 220, 255, 256, 300};
  const uint32_t tails[] = {0, 1, 63, 100, 218, 219, 220, 256, 300, 7936, 9000};
  for (uint32_t boundary : boundaries) {
    for (int delta : deltas) {
      for (int sign : {-1, 1}) {
        int64_t at = static_cast<int64_t>(boundary) + sign * delta;
        if (at < 12000) continue;
        for (uint32_t tail : tails) {
          ArchiveRecipe recipe;
          recipe.header_offset = static_cast<uint32_t>(at);
          recipe.stream = std::string(tail, 's');
          ASSERT_EQ(search(make_archive(recipe)), at + 37) << "header at " << at << " tail " << tail;
        }
      }
    }
  }
}

TEST(FindConfigHeader, HeaderEndingExactlyAtTheEndOfTheFileIsFound) {
  ArchiveRecipe recipe;
  recipe.header_offset = 30000;
  EXPECT_EQ(search(make_archive(recipe)), 30037);
}

TEST(FindConfigHeader, HeaderCutShortByTheEndOfTheFileIsNotValid) {
  ArchiveRecipe recipe;
  recipe.header_offset = 30000;
  std::string file = make_archive(recipe);
  file.pop_back();
  EXPECT_EQ(search(file), -1);
}

TEST(FindConfigHeader, MagicWithWrongTagsIsPassedOver) {
  for (bool wrong_a : {true, false}) {
    ArchiveRecipe decoy;
    decoy.tag_a = wrong_a ? 0x1234 : kTagA;
    decoy.tag_b = wrong_a ? kTagB : 0x1234;
    std::string decoy_header = make_config_header(decoy);
    ArchiveRecipe recipe;
    recipe.header_offset = 14000;
    std::string file = make_archive(recipe);
    file.replace(12500, 37, decoy_header);
    EXPECT_EQ(search(file), 14037);
  }
}

TEST(FindConfigHeader, DifferentMagicIsNotAHeader) {
  ArchiveRecipe recipe;
  recipe.magic = std::string("KX7SFX Headex\0", 14);
  EXPECT_EQ(search(make_archive(recipe)), -1);
}

TEST(FindConfigHeader, HeaderBehindOffset65535) {
  ArchiveRecipe recipe;
  recipe.header_offset = 70000;
  recipe.banner = std::string(1000, 'b');
  EXPECT_EQ(search(make_archive(recipe)), 70037);
}

TEST(FindConfigHeader, NoHeaderAnywhere) {
  EXPECT_EQ(search(std::string(100000, 'K')), -1);
  EXPECT_EQ(search(""), -1);
}

TEST(FindConfigHeader, FileShorterThanTheSearchStart) {
  ArchiveRecipe recipe;
  recipe.header_offset = 11000;  // before the search start, file ends before it too
  EXPECT_EQ(search(make_archive(recipe)), -1);
}

TEST(FindConfigHeader, HeaderBeforeTheSearchStartIsIgnored) {
  ArchiveRecipe recipe;
  recipe.header_offset = 11990;
  recipe.stream = std::string(50000, 's');
  EXPECT_EQ(search(make_archive(recipe)), -1);
}

// A read that fails is no end of the file: the search ends the program with
// the read's error number. A read that returns 0 (the file's end) ends the
// search without a header, as before.
TEST(FindConfigHeader, ReadThatFailsEndsTheProgramWithUnableToRead) {
  ArchiveRecipe recipe;
  recipe.header_offset = 12000 + 3 * 7936;  // found in the fourth window
  recipe.stream = std::string(20000, 's');
  const std::string file = make_archive(recipe);
  struct Case {
    int64_t read_budget;  // bytes the fake reads before its reads fail
    bool fails;
  };
  const Case cases[] = {
      {0, true},                // the first window's read
      {8192, true},             // the second window's
      {8192 + 2 * 7936, true},  // the fourth window's
      {-1, false},              // no fault: found
  };
  for (const Case& c : cases) {
    Opened o;
    open_bytes(o, file);
    o.platform.read_budget = c.read_budget;
    bool found = false;
    auto ending = catch_ending([&] { found = find_config_header(o.archive); });
    if (!c.fails) {
      EXPECT_FALSE(ending) << c.read_budget;
      EXPECT_TRUE(found);
      continue;
    }
    ASSERT_TRUE(ending) << c.read_budget;
    EXPECT_EQ(ending->kind, static_cast<int>(EndKind::fatal_error));
    EXPECT_EQ(ending->code, kErrDevice);
    EXPECT_EQ(ending->message, "Unable to read from file");
    EXPECT_EQ(o.platform.out, "");
  }

  // Every byte behind 12,000 read, then a read of 0 at the end: no header.
  Opened o;
  const std::string plain(30000, 'x');
  open_bytes(o, plain);
  o.platform.read_budget = static_cast<int64_t>(plain.size() - 12000);
  EXPECT_FALSE(find_config_header(o.archive));
}

// data_offset is 32 bits: the last usable header begins 38 bytes before
// 4 GiB. The archive tool's search (and the writer's check) take bytes that
// stand at a given file offset and apply the same limit; a file that long is
// searched through the program in sfx_process_test.cc.
TEST(FindConfigHeader, UsableOnlyWhileTheStreamBeginsBelow4GiB) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  EXPECT_TRUE(header_offset_usable(k4GiB - 38));
  EXPECT_FALSE(header_offset_usable(k4GiB - 37));
  EXPECT_FALSE(header_offset_usable(k4GiB + 4096));

  const std::string header = make_config_header(ArchiveRecipe{});
  const std::string bytes = std::string(100, 'x') + header;
  EXPECT_EQ(find_valid_header(bytes, k4GiB - 138), static_cast<int64_t>(k4GiB - 38));
  EXPECT_EQ(find_valid_header(bytes, k4GiB - 137), -1);
  EXPECT_EQ(find_valid_header(bytes, k4GiB + 4096), -1);
  // The search start counts in file offsets too.
  EXPECT_EQ(find_valid_header(bytes, 11900), 12000);
  EXPECT_EQ(find_valid_header(bytes, 11899), -1);
}

TEST(OpenArchive, MissingFileEndsWithTheErrorNumber) {
  FakePlatform platform;
  ArchiveFile archive;
  auto ending = catch_ending([&] { open_archive(archive, platform, "/nowhere/setup"); });
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->kind, static_cast<int>(EndKind::fatal_error));
  EXPECT_EQ(ending->code, kErrNotFound);
  EXPECT_EQ(ending->message, "Unable to read from file");
  EXPECT_EQ(platform.out, "");
}

TEST(OpenArchive, KeepsThePathItWasOpenedBy) {
  Opened o;
  open_bytes(o, "x");
  EXPECT_STREQ(o.archive.archive_path, "SETUP.EXE");
  EXPECT_GE(o.archive.archive_handle, 0);
}

// The output of show_banner for an archive with this banner.
std::string banner_output(const std::string& banner, uint32_t header_offset = 12000) {
  ArchiveRecipe recipe;
  recipe.banner = banner;
  recipe.header_offset = header_offset;
  recipe.stream = kEmptyStream;
  Opened o;
  open_bytes(o, make_archive(recipe));
  EXPECT_TRUE(find_config_header(o.archive));
  show_banner(o.archive);
  show_title(o.archive);  // the title comes once only
  return o.platform.out;
}

std::string pattern(size_t n, char first) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
  return s;
}

TEST(ShowBanner, NoBannerShowsTheTitleLinesOnly) { EXPECT_EQ(banner_output(""), kTitle); }

TEST(ShowBanner, TitleMatchesTheGoldenSample) {
  std::string expected = read_file(std::string(KX7_FIXTURES) + "/samples/08-usage/expected.stdout");
  EXPECT_EQ(expected.substr(0, kTitle.size()), kTitle);
}

TEST(ShowBanner, PieceOfExactly5000BytesIsShownWhole) {
  std::string banner = pattern(5000, 'a');
  EXPECT_EQ(banner_output(banner), kTitle + banner);
}

TEST(ShowBanner, TwelveThousandBytesInThreePiecesWithTheTitleOnce) {
  std::string banner = pattern(12000, 'A');
  EXPECT_EQ(banner_output(banner, 13000), kTitle + banner);
}

TEST(ShowBanner, EachPieceIsShownUpToItsFirstNul) {
  std::string banner = pattern(12000, 'A');
  banner[5000 + 100] = '\0';    // second piece: its first 100 bytes only
  banner[10000 + 1999] = '\0';  // third piece: all but its last byte
  std::string expected = kTitle + banner.substr(0, 5100) + banner.substr(10000, 1999);
  EXPECT_EQ(banner_output(banner, 13000), expected);
}

TEST(ShowBanner, BannerBehindOffset65535IsReadFromItsPlace) {
  std::string banner = pattern(3000, 'a');
  EXPECT_EQ(banner_output(banner, 70000), kTitle + banner);
}

TEST(ShowBanner, BannerLengthBeyondTheFileStartShowsOnlyTheTitle) {
  // 13,000 bytes before a header at 12,000 lie before the file's start: the
  // reads deliver nothing and nothing of them is shown.
  ArchiveRecipe recipe;
  recipe.banner = "abc";
  recipe.banner_length = 13000;
  Opened o;
  open_bytes(o, make_archive(recipe));
  ASSERT_TRUE(find_config_header(o.archive));
  show_banner(o.archive);
  EXPECT_EQ(o.platform.out, kTitle);
}

TEST(BoxRule, MenuRuleHasItsTeesAtColumns8And20) {
  char line[kBoxWidth + 1];
  format_box_rule({'L', '=', 'R', '.', 'T', 'U'}, line);
  EXPECT_EQ(std::string(line, sizeof line), "L.......T===========U" + std::string(52, '=') + "R\n");
  format_box_rule(kClosingRule, line);
  EXPECT_EQ(std::string(line, sizeof line), "\xD4" + std::string(72, '\xCD') + "\xBE\n");
}

}  // namespace
}  // namespace kx7::testing
