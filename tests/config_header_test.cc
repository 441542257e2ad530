#include "container/config_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "tests/support/archive_builder.h"
#include "tests/support/fake_platform.h"
#include "tests/support/screens.h"
#include "tools/archive_reader.h"
#include "tools/tool_error.h"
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

// Header offsets around the window boundaries, and one well inside the
// third window.
std::vector<int64_t> header_offsets() {
  const uint32_t boundaries[] = {12000, 12000 + 7936, 12000 + 2 * 7936, 12000 + 3 * 7936};
  const int deltas[] = {0, 1, 36, 37, 100, 219, 220, 255, 256, 300};
  std::vector<int64_t> offsets = {30000};
  for (uint32_t boundary : boundaries) {
    for (int delta : deltas) {
      for (int sign : {-1, 1}) {
        int64_t at = static_cast<int64_t>(boundary) + sign * delta;
        if (at >= 12000) offsets.push_back(at);
      }
    }
  }
  return offsets;
}

// Bytes of the file behind the header. Up to 256 of them the last read
// brings fewer new bytes than the header's place among the carried ones, or
// none (0: the header ends the file); more than a window's worth, and the
// file goes on past the window that holds the header.
const uint32_t kTails[] = {0, 1, 50, 63, 100, 150, 218, 219, 220, 256, 300, 7936, 9000, 20000};

std::string archive_at(int64_t at, uint32_t tail) {
  ArchiveRecipe recipe;
  recipe.header_offset = static_cast<uint32_t>(at);
  recipe.stream = std::string(tail, 's');
  return make_archive(recipe);
}

// Each header offset with the file ending at each distance behind it:
// every position is examined, including those within the last 256 bytes of
// the file.
TEST(FindConfigHeader, FoundAtEveryWindowBoundaryWhereverTheFileEnds) {
  for (int64_t at : header_offsets()) {
    for (uint32_t tail : kTails) {
      ASSERT_EQ(search(archive_at(at, tail)), at + 37) << "header at " << at << " tail " << tail;
    }
  }
}

TEST(FindConfigHeader, HeaderBehindOffset65535) {
  ArchiveRecipe recipe;
  recipe.header_offset = 70000;
  recipe.banner = std::string(1000, 'b');
  EXPECT_EQ(search(make_archive(recipe)), 70037);
}

// Files with something that is no header, each with the data offset the
// search finds (-1: none).
struct NoHeaderCase {
  const char* name;
  std::string (*file)();
  int64_t found;
};

std::string cut_short() {
  ArchiveRecipe recipe;
  recipe.header_offset = 30000;
  std::string file = make_archive(recipe);
  file.pop_back();
  return file;
}

// Magic text with a wrong tag at 12,500, a valid header at 14,000.
std::string decoy_before_14000(bool wrong_a) {
  ArchiveRecipe decoy;
  decoy.tag_a = wrong_a ? 0x1234 : kTagA;
  decoy.tag_b = wrong_a ? kTagB : 0x1234;
  ArchiveRecipe recipe;
  recipe.header_offset = 14000;
  std::string file = make_archive(recipe);
  file.replace(12500, 37, make_config_header(decoy));
  return file;
}

std::string other_magic() {
  ArchiveRecipe recipe;
  recipe.magic = std::string("KX7SFX Headex\0", 14);
  return make_archive(recipe);
}

std::string shorter_than_the_search_start() {
  ArchiveRecipe recipe;
  recipe.header_offset = 11000;  // before the search start, file ends before it too
  return make_archive(recipe);
}

std::string before_the_search_start() {
  ArchiveRecipe recipe;
  recipe.header_offset = 11990;
  recipe.stream = std::string(50000, 's');
  return make_archive(recipe);
}

const NoHeaderCase kNoHeaderCases[] = {
    {"HeaderCutShortByTheEndOfTheFile", cut_short, -1},
    {"MagicWithAWrongTagAThenAHeader", [] { return decoy_before_14000(true); }, 14037},
    {"MagicWithAWrongTagBThenAHeader", [] { return decoy_before_14000(false); }, 14037},
    {"DifferentMagic", other_magic, -1},
    {"NoHeaderAnywhere", [] { return std::string(100000, 'K'); }, -1},
    {"EmptyFile", [] { return std::string(); }, -1},
    {"FileShorterThanTheSearchStart", shorter_than_the_search_start, -1},
    {"HeaderBeforeTheSearchStart", before_the_search_start, -1},
};

class NoHeader : public ::testing::TestWithParam<NoHeaderCase> {};

TEST_P(NoHeader, IsPassedOver) { EXPECT_EQ(search(GetParam().file()), GetParam().found); }

INSTANTIATE_TEST_SUITE_P(FindConfigHeader, NoHeader, ::testing::ValuesIn(kNoHeaderCases),
                         [](const ::testing::TestParamInfo<NoHeaderCase>& info) {
                           return std::string(info.param.name);
                         });

// The writer checks its bytes with the same search: it finds the header the
// extractor finds, or none where the extractor finds none.
TEST(FindConfigHeader, TheWritersCheckFindsWhatTheExtractorFinds) {
  for (const NoHeaderCase& c : kNoHeaderCases) {
    EXPECT_EQ(find_valid_header(c.file()), c.found < 0 ? -1 : c.found - 37) << c.name;
  }
  for (int64_t at : header_offsets()) {
    for (uint32_t tail : {0u, 150u, 9000u}) {
      ASSERT_EQ(find_valid_header(archive_at(at, tail)), at)
          << "header at " << at << " tail " << tail;
    }
  }
}

// The archive tool reads the file by offset through the same search.
int64_t tool_search(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir.file("a.sfx");
  write_file(path, bytes);
  try {
    return read_archive_summary(path).data_offset;
  } catch (const ToolError& e) {
    EXPECT_EQ(e.code, kToolDamaged) << e.what();
    return -1;
  }
}

TEST(FindConfigHeader, TheToolFindsWhatTheExtractorFinds) {
  TempDir dir;
  for (const NoHeaderCase& c : kNoHeaderCases) {
    EXPECT_EQ(tool_search(dir, c.file()), c.found) << c.name;
  }
  for (int64_t at : header_offsets()) {
    for (uint32_t tail : {0u, 150u, 9000u}) {
      ASSERT_EQ(tool_search(dir, archive_at(at, tail)), at + 37)
          << "header at " << at << " tail " << tail;
    }
  }
}

// A reader over bytes in memory that brings at most `chunk` bytes a call,
// and fails from call `fail_at` on (-1: never).
struct ChunkedReader {
  ChunkedReader(const std::string& bytes, uint32_t most, int failing = -1)
      : file(bytes), chunk(most), fail_at(failing) {}
  const std::string& file;
  uint32_t chunk;
  int fail_at;
  int calls = 0;
  std::vector<std::pair<uint64_t, uint32_t>> reads;  // offset and size asked for
};

int32_t read_chunked(void* context, uint64_t offset, uint8_t* buffer, uint32_t n) {
  ChunkedReader& r = *static_cast<ChunkedReader*>(context);
  r.reads.emplace_back(offset, n);
  if (r.calls++ == r.fail_at) return -1;
  if (offset >= r.file.size()) return 0;
  const size_t count = std::min<size_t>({n, r.chunk, r.file.size() - offset});
  std::memcpy(buffer, r.file.data() + offset, count);
  return static_cast<int32_t>(count);
}

HeaderSearch search_chunked(ChunkedReader& reader, uint32_t& data_offset) {
  ConfigHeader header;
  return search_config_header({read_chunked, &reader}, kHeaderSearchStart, header, data_offset);
}

// The first window is 8,192 bytes from 12,000; each later one reads 7,936
// new bytes behind the 256 carried over.
TEST(SearchConfigHeader, ReadsWindowsOf7936NewBytesBehind256CarriedOver) {
  const std::string file = archive_at(12000 + 3 * 7936, 20000);  // found in the fourth window
  ChunkedReader reader{file, 8192};
  uint32_t data_offset = 0;
  ASSERT_EQ(search_chunked(reader, data_offset), HeaderSearch::found);
  const std::vector<std::pair<uint64_t, uint32_t>> expected = {{12000, 8192},
                                                               {12000 + 8192, 7936},
                                                               {12000 + 8192 + 7936, 7936},
                                                               {12000 + 8192 + 2 * 7936, 7936}};
  EXPECT_EQ(reader.reads, expected);
}

// Reads that bring less than asked for are no end of the file: the search
// reads on and finds the header all the same.
TEST(SearchConfigHeader, FoundWhateverEachReadBrings) {
  for (int64_t at : {int64_t{12000}, int64_t{12000 + 7936 + 100}}) {
    const std::string file = archive_at(at, 150);
    for (uint32_t chunk : {1u, 36u, 37u, 255u, 256u, 257u, 7936u, 8192u}) {
      ChunkedReader reader{file, chunk};
      uint32_t data_offset = 0;
      ASSERT_EQ(search_chunked(reader, data_offset), HeaderSearch::found) << at << " " << chunk;
      EXPECT_EQ(data_offset, at + 37) << at << " " << chunk;
    }
  }
}

// The extractor's reader ends the program itself; other readers hear of a
// failed read from the search.
TEST(SearchConfigHeader, AFailedReadEndsTheSearch) {
  const std::string file = archive_at(12000 + 3 * 7936, 20000);  // found in the fourth window
  for (int fail_at : {0, 1, 3}) {
    ChunkedReader reader{file, 8192, fail_at};
    uint32_t data_offset = 0;
    EXPECT_EQ(search_chunked(reader, data_offset), HeaderSearch::read_failed) << fail_at;
    EXPECT_EQ(reader.calls, fail_at + 1);
  }
  ChunkedReader reader{file, 8192};
  uint32_t data_offset = 0;
  EXPECT_EQ(search_chunked(reader, data_offset), HeaderSearch::found);
  EXPECT_EQ(reader.calls, 4);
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
