/*
 * Writes self-extracting archives into temporary folders and checks them byte by byte or by
 * decoding them again. The round trip tests go through write_tree, which collects members from
 * host paths and hands them to write_archive, and then through decode_archive, which runs the
 * result through StreamFiles, decode_stream and a MemberSink into a Collector. Other tests call
 * the pieces directly: record and config headers, volume names, the header search, the banner
 * frame and the member walk. Input bytes come from seeded generators, so a test can produce the
 * expected data again instead of keeping it.
 */
#include "writer/archive_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/endian.h"
#include "container/member_stream.h"
#include "decoder/decode_stream.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_bytes.h"
#include "tools/archive_reader.h"
#include "tools/encoder_coder.h"
#include "writer/archive_files.h"
#include "writer/banner_frame.h"
#include "writer/tree_walk.h"
#include "writer/writer_text.h"

namespace kx7 {
namespace {

using testing::read_file;
using testing::TempDir;

// Writes a file, making its folders first.
void write_file(const std::string& path, const std::string& bytes, unsigned mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The qualifier is needed: an unqualified call would find this function again and recurse. The
  // mode matters to the attributes test, which writes a 0444 file.
  testing::write_file(path, bytes, mode);
}

// --- Helpers ---

using testing::random_bytes;

// Text with repetitions, so the encoder finds matches.
std::string text_bytes(size_t n, uint32_t seed) {
  // The modulus in the loop below is the number of entries here, so both must change together.
  static const char* const kWords[] = {"archive ", "volume ", "member ", "stream ",
                                       "window ",  "\n",      "banner ", "header "};
  // The standard fixes the sequence mt19937 gives for a seed, so two calls with the same n and
  // seed return the same text.
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < n) text += kWords[random() % 8];
  // The loop stops at or past n, by up to 7 bytes as the longest word has 8; the surplus is cut
  // off here. For n = 0 the loop does not run and the text is empty.
  text.resize(n);
  return text;
}

// One member as the decoder delivered it. The flag sound stays false unless finish_member is
// reached and the check agrees, so a member that breaks off half way is not taken for a good one.
struct Decoded {
  std::string name;
  uint16_t attributes = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  std::string data;
  bool sound = false;
};

// Keeps each opened member in order of arrival. Data and the final check go to members.back(), so
// open_member has to come first for every member; on an empty vector back() would be undefined.
class Collector final : public MemberHandler {
 public:
  std::vector<Decoded> members;
  bool open_member(const MemberHeader& header, bool) override {
    // The name is taken by its length, so it does not depend on a terminating NUL.
    members.push_back({std::string(header.name, header.name_length),
                       header.attributes,
                       header.date,
                       header.time,
                       {},
                       false});
    return true;
  }
  void member_data(const uint8_t* bytes, uint32_t n) override {
    members.back().data.append(reinterpret_cast<const char*>(bytes), n);
  }
  void member_progress(const MemberHeader&, bool, unsigned) override {}
  void finish_member(const MemberHeader& header, bool, uint16_t value) override {
    // The size given is the one from the header, not data.size(); tests that need the exact bytes
    // compare data as well.
    members.back().sound = member_verified(header, header.size, value);
  }
};

// Decodes an archive (and its volumes) through our decoder.
std::vector<Decoded> decode_archive(const std::string& path) {
  const ArchiveSummary archive = read_archive_summary(path);
  StreamFiles source(archive);
  Collector collector;
  MemberSink sink(collector);
  decode_stream(source, sink, 1000000000);
  // An EXPECT, not an ASSERT: the function returns a value, and what was decoded still goes back
  // so that the caller's comparisons show what is lacking.
  EXPECT_FALSE(sink.member_incomplete());
  return collector.members;
}

// At 19 bytes this is far shorter than 12,000, so archives written with it get padding in front of
// the header.
const std::string kSmallImage = "small program image";

WriteResult write_tree(const std::string& archive, const std::vector<std::string>& paths,
                       WriteOptions options = {}, const std::string& banner = "",
                       const std::string& image = kSmallImage) {
  // Collecting comes first, so input that is refused throws before write_archive is called.
  // Warnings are dropped here; CollectTest checks them.
  const auto members = collect_members(paths, {options.follow_links}, [](const std::string&) {});
  return write_archive(archive, image, banner, members, options, encoder_coder({6, 1}));
}

// Builds the expected record header by hand, apart from the code under test: a length byte, 14
// bytes of little-endian fields, then the name without a terminator.
std::string header_record(uint16_t attributes, uint16_t date, uint16_t time, uint32_t check,
                          uint32_t size, const std::string& name) {
  // The length byte counts the fields and the name but not itself: 14 + 9 = 23 for "DIR\A.TXT".
  // The longest name it can carry has 241 bytes, since 14 + 241 = 255.
  std::string s(1, static_cast<char>(14 + name.size()));
  uint8_t b[14];
  store_le16(b, attributes);
  store_le16(b + 2, date);
  store_le16(b + 4, time);
  store_le32(b + 6, check);
  store_le32(b + 10, size);
  return s + std::string(reinterpret_cast<char*>(b), 14) + name;
}

// --- Pieces of the format ---

TEST(ArchiveWriterFormat, MemberRecordHeaderCarriesCheckSizeAndName) {
  MemberChecksum sum;
  checksum_add(sum, reinterpret_cast<const uint8_t*>("abc"), 3);
  // In both samples the low 16 bits are the size, 3 and 0, and the high 16 come from the checksum.
  // Even an empty member has a nonzero check.
  EXPECT_EQ(member_check(3, checksum_value(sum)), 0xC7580003u);
  MemberChecksum empty;
  EXPECT_EQ(member_check(0, checksum_value(empty)), 0xA55A0000u);

  MemberEntry member;
  member.name = "DIR\\A.TXT";
  member.size = 3;
  member.attributes = 0x20;
  member.date = 0x2095;
  member.time = 0x14A0;
  EXPECT_EQ(member_record_header(member, 0xC7580003u),
            header_record(0x20, 0x2095, 0x14A0, 0xC7580003u, 3, "DIR\\A.TXT"));
  // The record size also counts the member's data, which the record header does not hold: 1 + 14 +
  // 9 + 3 = 27.
  EXPECT_EQ(member_record_size(member), 1u + 14 + 9 + 3);
}

TEST(ArchiveWriterFormat, ConfigHeaderBytes) {
  const std::string header = make_config_header({2, 0x01020304, true, 0x1234});
  // The explicit length of 37 is needed because the bytes contain NULs; without it the string
  // would end after the magic text. The sum is 14 + 5 + 2 + 4 + 4 + 4 + 2 + 2, with the numbers
  // stored low byte first.
  const std::string expected(
      "KX7SFX Header\0"
      "\x00\xEF\x36\x00\x00"
      "\x02\x00"
      "\x04\x03\x02\x01"
      "\x00\x00\x00\x00"
      "\x46\x37\x28\xAC"
      "\x01\x00"
      "\x34\x12",
      37);
  EXPECT_EQ(header, expected);
}

TEST(ArchiveWriterFormat, VolumeNames) {
  // Only the extension of the last path component is replaced: the dots in "dir.d/" and "./" stay,
  // and "a.tar.gz" loses just ".gz". Numbers are padded to three digits.
  const struct {
    const char* archive;
    int number;
    const char* volume;
  } cases[] = {
      {"setup", 1, "setup.001"},          {"setup.exe", 2, "setup.002"},
      {"A/SETUP.EXE", 12, "A/SETUP.012"}, {"x.e", 1, "x.001"},
      {"x.abcdef", 999, "x.999"},         {"dir.d/setup", 3, "dir.d/setup.003"},
      {"a.tar.gz", 1, "a.tar.001"},       {"./a", 1, "./a.001"},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_name(c.archive, c.number), c.volume) << c.archive;
}

TEST(ArchiveWriterFormat, HeaderSearchTakesTheFirstValidHeaderFrom12000) {
  const std::string valid = make_config_header({});
  std::string bytes(11990, 'x');
  bytes += valid;  // begins before 12,000: not searched
  bytes.resize(12500, 'x');
  std::string wrong_tags = valid;
  // Byte 29 is the first of the four tag bytes, behind 14 + 5 + 2 + 4 + 4 bytes. The magic text
  // stays whole, so this candidate has to fail on the tag alone.
  wrong_tags[29] = 0;
  bytes += wrong_tags;
  EXPECT_EQ(find_valid_header(bytes), -1);
  bytes += valid;
  // The broken header fills 12,500 to 12,536 and the valid one begins right behind it, so a
  // rejected candidate must not end the search.
  EXPECT_EQ(find_valid_header(bytes), 12500 + 37);
}

// --- Banner ---

std::string frame_line(const std::string& text, size_t columns) {
  // The width is passed in because text.size() counts bytes: "café" has 5 bytes but 4 columns. It
  // must not exceed 72, or the unsigned subtraction wraps to a huge count.
  return "│" + text + std::string(72 - columns, ' ') + "│\n";
}

std::string joining_line() {
  // The line characters take several bytes each in UTF-8, so they are appended as strings, 72 of
  // them between the two corners.
  std::string line = "╞";
  for (int i = 0; i < 72; ++i) line += "═";
  return line + "╡\n";
}

TEST(ArchiveWriterBanner, FramesLinesExpandsTabsAndWraps) {
  const std::string long_words =
      "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
  const std::string long_word(80, 'x');
  const std::string framed =
      frame_banner_utf8("Hello\tworld\r\n\ncafé\n" + long_words + "\n" + long_word + "\n");
  // The tab after "Hello" runs to column 8, so 3 spaces appear and the line is 5 + 3 + 5 = 13
  // wide. The word line breaks at 71 columns because " fourteen" would make it 80, and the 80
  // letters without a space are cut into 72 and 8. The carriage return is dropped, and the final
  // line feed adds no empty line.
  const std::string expected =
      joining_line() + frame_line("Hello   world", 13) + frame_line("", 0) + frame_line("café", 4) +
      frame_line("one two three four five six seven eight nine ten eleven twelve thirteen", 71) +
      frame_line("fourteen", 8) + frame_line(std::string(72, 'x'), 72) +
      frame_line(std::string(8, 'x'), 8);
  EXPECT_EQ(framed, expected);
  // Continuation lines keep the indentation.
  EXPECT_EQ(frame_banner_utf8("  " + long_words),
            joining_line() +
                frame_line("  one two three four five six seven eight nine ten eleven twelve", 64) +
                frame_line("  thirteen fourteen", 19));
  // No final line feed: the last line counts all the same.
  EXPECT_EQ(frame_banner_utf8("x"), joining_line() + frame_line("x", 1));
  // Empty text gives no frame at all, not even the joining line.
  EXPECT_EQ(frame_banner_utf8(""), "");
}

// A character beyond the first 65,536 takes four UTF-8 bytes, both in the
// UTF-8 box and in the message that refuses it for CP437.
TEST(ArchiveWriterBanner, CharacterBeyondTheBasicPlaneKeepsItsFourBytes) {
  const std::string smile = "\xF0\x9F\x99\x82";
  // Four bytes, yet one column: 71 spaces follow it.
  EXPECT_EQ(frame_banner_utf8(smile), joining_line() + frame_line(smile, 1));
  try {
    frame_banner(smile, "b.txt");
    ADD_FAILURE() << "accepted";
  } catch (const ArchiveError& e) {
    EXPECT_NE(std::string(e.what()).find("\"" + smile + "\""), std::string::npos) << e.what();
  }
}

TEST(ArchiveWriterBanner, ConvertsToCp437) {
  const std::string banner = frame_banner("café", "b.txt");
  // In CP437 every character is one byte, so a line is 1 + 72 + 1 + 1 = 75 bytes with its line
  // feed. There are two lines, the joining line and the text; the second starts at 75 and its
  // right edge is at 75 + 73 = 148.
  ASSERT_EQ(banner.size(), 2u * 75);
  EXPECT_EQ(banner.substr(0, 2), "\xC6\xCD");
  EXPECT_EQ(banner.substr(73, 2), "\xB5\n");
  // The literal is split after \xB3 because c, a and f are hexadecimal digits and would otherwise
  // be read as part of the escape.
  EXPECT_EQ(banner.substr(75, 6),
            "\xB3"
            "caf\x82 ");
  EXPECT_EQ(banner.substr(148, 2), "\xB3\n");
}

TEST(ArchiveWriterBanner, RefusesWhatCannotBeShown) {
  const struct {
    std::string text;
    const char* message_part;
  } cases[] = {
      {"日本\n", "no CP437 form"},
      {"bell\a\n", "control character"},
      {"esc\x1b[2J\n", "control character"},
      {"bad \xFF utf8\n", "not valid UTF-8"},
      {std::string(874 * 2, '\n'), "too long"},
  };
  // The exception is caught by hand rather than with EXPECT_THROW because its text is checked too:
  // it must give the reason and the name passed as second argument.
  for (const auto& c : cases) {
    try {
      frame_banner(c.text, "banner.txt");
      ADD_FAILURE() << "accepted: " << c.text.substr(0, 20);
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("banner.txt"), std::string::npos) << e.what();
    }
  }
  // 873 framed lines with the joining line: 65,475 bytes, still fits.
  EXPECT_EQ(frame_banner(std::string(872, '\n'), "b").size(), 873u * 75);
}

// --- Collecting members ---

class CollectTest : public ::testing::Test {
 protected:
  std::vector<MemberEntry> collect(const std::vector<std::string>& paths, bool follow = false) {
    // Cleared first, so that after each call the warnings are those of that call alone.
    warnings.clear();
    return collect_members(paths, {follow},
                           [this](const std::string& w) { warnings.push_back(w); });
  }
  std::vector<std::string> names(const std::vector<MemberEntry>& members) {
    std::vector<std::string> out;
    for (const auto& m : members) out.push_back(m.name);
    return out;
  }
  // Returns the message of the refusal, or an empty string when the paths are accepted. Exceptions
  // of other types pass through and fail the test.
  std::string refusal(const std::vector<std::string>& paths) {
    try {
      collect(paths);
    } catch (const ArchiveError& e) {
      return e.what();
    }
    return "";
  }
  TempDir dir;
  std::vector<std::string> warnings;
};

TEST_F(CollectTest, WalksInByteOrderWithNamesRelativeToTheParent) {
  std::filesystem::create_directories(dir.file("top/sub/deeper"));
  write_file(dir.file("top/b.txt"), "b");
  write_file(dir.file("top/B.txt"), "B");
  write_file(dir.file("top/a"), "a");
  write_file(dir.file("top/sub/deeper/z"), "z");
  write_file(dir.file("top/sub/caf\xC3\xA9.txt"), "e");  // café
  write_file(dir.file("single"), "s");
  const auto members = collect({dir.file("top/"), dir.file("single")});
  // Byte order puts "B" (0x42) before "a" (0x61). Sorting applies inside a folder; the paths given
  // keep their own order, so "single" comes last. The slash at the end of "top/" does not remove
  // "top" from the names.
  EXPECT_EQ(names(members),
            (std::vector<std::string>{"top\\B.txt", "top\\a", "top\\b.txt", "top\\sub\\caf\x82.txt",
                                      "top\\sub\\deeper\\z", "single"}));
  EXPECT_EQ(members[0].host_path, dir.file("top/B.txt"));
  EXPECT_TRUE(warnings.empty());

  // "." names its contents without a prefix.
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back right after the call,
  // before anything is compared.
  std::filesystem::current_path(dir.file("top/sub"));
  const auto here = collect({"."});
  std::filesystem::current_path(before);
  EXPECT_EQ(names(here), (std::vector<std::string>{"caf\x82.txt", "deeper\\z"}));
}

TEST_F(CollectTest, AttributesAndLocalTime) {
  write_file(dir.file("rw"), "x", 0644);
  write_file(dir.file("ro"), "x", 0444);
  struct tm local = {};
  local.tm_year = 2001 - 1900;
  local.tm_mon = 1;
  local.tm_mday = 3;
  local.tm_hour = 4;
  local.tm_min = 5;
  local.tm_sec = 7;
  // With -1 mktime works out itself whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  const struct timeval times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  ASSERT_EQ(utimes(dir.file("rw").c_str(), times), 0);
  const auto members = collect({dir.file("ro"), dir.file("rw")});
  ASSERT_EQ(members.size(), 2u);
  // A file without write permission gets 0x01 alone; the writable one gets 0x20.
  EXPECT_EQ(members[0].attributes, 0x01);
  EXPECT_EQ(members[1].attributes, 0x20);
  // The year counts from 1980, so 2001 is 21, and the month from 1, whereas tm_mon counts from 0:
  // 1 there is February, 2 here.
  EXPECT_EQ(members[1].date, (21 << 9) | (2 << 5) | 3);
  // Seconds are stored in units of two, so 7 becomes 3.
  EXPECT_EQ(members[1].time, (4 << 11) | (5 << 5) | 3);
}

TEST_F(CollectTest, SkipsLinksSpecialFilesAndEmptyFoldersWithWarnings) {
  std::filesystem::create_directories(dir.file("d/empty"));
  write_file(dir.file("d/file"), "f");
  // The target is relative to the link's own folder, so this points to d/file, and "." below
  // points back to d itself.
  ASSERT_EQ(symlink("file", dir.file("d/link").c_str()), 0);
  ASSERT_EQ(symlink(".", dir.file("d/loop").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("d/fifo").c_str(), 0600), 0);
  EXPECT_EQ(names(collect({dir.file("d")})), (std::vector<std::string>{"d\\file"}));
  ASSERT_EQ(warnings.size(), 4u);
  // The warnings come in the order of the walk: empty, fifo, (file), link, loop. The indexes here
  // depend on that order and on the names above.
  EXPECT_NE(warnings[0].find("empty"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("special file"), std::string::npos) << warnings[1];
  EXPECT_NE(warnings[2].find("symbolic link"), std::string::npos) << warnings[2];
  EXPECT_NE(warnings[3].find("symbolic link"), std::string::npos) << warnings[3];

  // Followed, the link to the file is stored; the loop back is skipped.
  EXPECT_EQ(names(collect({dir.file("d")}, true)),
            (std::vector<std::string>{"d\\file", "d\\link"}));
  // The empty folder and the fifo still give a warning each; the loop gives the third, and the
  // link to the file none any more.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[2].find("link back"), std::string::npos) << warnings[2];
}

TEST_F(CollectTest, RefusesUnrepresentableNamesAndOversizedInput) {
  write_file(dir.file("\xE6\x97\xA5\xE6\x9C\xAC.txt"), "x");  // 日本.txt
  std::string message = refusal({dir.file("\xE6\x97\xA5\xE6\x9C\xAC.txt")});
  EXPECT_NE(message.find("no CP437 form"), std::string::npos) << message;
  EXPECT_NE(message.find(".txt"), std::string::npos) << message;

  // The host allows a backslash in a file name, but in stored names it separates folders.
  write_file(dir.file("back\\slash"), "x");
  EXPECT_NE(refusal({dir.file("back\\slash")}).find("would not be extracted"), std::string::npos);

  std::filesystem::create_directories(dir.file(std::string(200, 'd')));
  write_file(dir.file(std::string(200, 'd') + "/" + std::string(40, 'f')), "x");
  // 200 + 1 + 40 = 241 bytes is the longest name whose record length still fits one byte. The file
  // with 41 letters added next makes 242, and the whole folder is refused.
  EXPECT_EQ(refusal({dir.file(std::string(200, 'd'))}), "");  // 241 bytes
  write_file(dir.file(std::string(200, 'd') + "/" + std::string(41, 'f')), "x");
  message = refusal({dir.file(std::string(200, 'd'))});
  EXPECT_NE(message.find("242 bytes"), std::string::npos) << message;

  // Sparse files cost nothing on disk.
  write_file(dir.file("huge"), "");
  // A size of 2^32 does not fit the record's four-byte size field. One byte less does, and then
  // runs into the lower limit on the total instead.
  ASSERT_EQ(truncate(dir.file("huge").c_str(), int64_t{1} << 32), 0);
  message = refusal({dir.file("huge")});
  EXPECT_NE(message.find("smaller than 4 GiB"), std::string::npos) << message;
  ASSERT_EQ(truncate(dir.file("huge").c_str(), (int64_t{1} << 32) - 1), 0);
  message = refusal({dir.file("huge")});
  EXPECT_NE(message.find("limit of 1000000000 bytes"), std::string::npos) << message;

  std::filesystem::remove(dir.file("huge"));
  std::filesystem::create_directories(dir.file("many"));
  for (const char* name : {"many/1", "many/2", "many/3"}) {
    write_file(dir.file(name), "");
    ASSERT_EQ(truncate(dir.file(name).c_str(), 333333320), 0);
  }
  // 3 x (333,333,320 + 1 + 14 + 6) = 1,000,000,023 bytes of records.
  message = refusal({dir.file("many")});
  EXPECT_NE(message.find("1000000023"), std::string::npos) << message;
  // Taking the 23 surplus bytes off one file brings the total to exactly 1,000,000,000, which is
  // still accepted.
  ASSERT_EQ(truncate(dir.file("many/3").c_str(), 333333320 - 23), 0);
  EXPECT_EQ(refusal({dir.file("many")}), "");

  write_file(dir.file("x/same"), "1");
  write_file(dir.file("y/x/same"), "2");
  // Names start at the last component of each path given, so both files would be stored as
  // "x\same".
  message = refusal({dir.file("x"), dir.file("y/x")});
  EXPECT_NE(message.find("same name"), std::string::npos) << message;
}

// --- Writing and reading back ---

TEST(ArchiveWriterRoundTrip, VariedDataDecodesExactly) {
  TempDir dir;
  // The sizes take in an empty member, a single byte, the three lengths around 32,256, a long run
  // and noise that hardly shrinks.
  std::vector<std::pair<std::string, std::string>> files = {
      {"in/empty", ""},
      {"in/one", "1"},
      {"in/half_minus", text_bytes(32255, 1)},
      {"in/half", text_bytes(32256, 2)},
      {"in/half_plus", text_bytes(32257, 3)},
      {"in/run", std::string(200000, 'a')},
      {"in/noise", random_bytes(100000, 4)},
  };
  std::string deep = "in/deep";
  for (int i = 0; i < 12; ++i) deep += "/d" + std::to_string(i);
  files.push_back({deep + "/leaf", "deep leaf"});
  // Sizes rise from 0 to 1,393 bytes in steps of 7, so many short members follow one another in
  // the stream.
  for (int i = 0; i < 200; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in/small/f%03d", i);
    files.push_back({name, text_bytes(static_cast<size_t>(i * 7), 100 + i)});
  }
  for (const auto& [name, data] : files) write_file(dir.file(name), data);
  const WriteResult result = write_tree(dir.file("a.sfx"), {dir.file("in")});
  // With a 19-byte image and no banner the header is padded to 12,000, and the data follows its 37
  // bytes.
  EXPECT_EQ(result.header_offset, 12000u);
  EXPECT_EQ(result.data_offset, 12037u);
  EXPECT_EQ(result.volumes, 0);

  const std::vector<Decoded> decoded = decode_archive(dir.file("a.sfx"));
  ASSERT_EQ(decoded.size(), files.size());
  // Members arrive in the order of the walk, not of the list above, so they are looked up by
  // stored name, which has backslashes. The equal counts checked before show that none is lacking.
  std::map<std::string, std::string> expected;
  for (const auto& [name, data] : files) {
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    expected[stored] = data;
  }
  for (const Decoded& member : decoded) {
    ASSERT_TRUE(expected.count(member.name)) << member.name;
    EXPECT_EQ(member.data, expected[member.name]) << member.name;
    EXPECT_TRUE(member.sound) << member.name;
    EXPECT_EQ(member.attributes, 0x20);
  }
  const ArchiveSummary summary = read_archive_summary(dir.file("a.sfx"));
  EXPECT_EQ(summary.file_count, files.size());
  EXPECT_EQ(summary.banner_length, 0);

  struct stat st;
  ASSERT_EQ(stat(dir.file("a.sfx").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and restored at once.
  const mode_t mask = umask(0);
  umask(mask);
  // The archive is a program, so it gets execute permission as far as the mask allows.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
}

TEST(ArchiveWriterRoundTrip, SameInputGivesTheSameBytes) {
  TempDir dir;
  write_file(dir.file("in/b"), text_bytes(50000, 7));
  write_file(dir.file("in/a"), random_bytes(3000, 8));
  const std::string banner = frame_banner("Same every time\n", "banner");
  write_tree(dir.file("one.sfx"), {dir.file("in")}, {}, banner);
  write_tree(dir.file("two.sfx"), {dir.file("in")}, {}, banner);
  // Both archives come from the same files, so the dates and times in the records agree, and any
  // difference would come from the writer itself.
  EXPECT_EQ(read_file(dir.file("one.sfx")), read_file(dir.file("two.sfx")));
}

TEST(ArchiveWriterRoundTrip, BannerAndImageLayout) {
  TempDir dir;
  write_file(dir.file("f"), "data");
  const std::string banner = frame_banner("Welcome\n", "banner");
  const std::string big_image(20000, 'i');
  WriteOptions options;
  options.run_seastart = true;
  options.plain = true;  // the record's place: tests/record_archive_test.cc
  const WriteResult result =
      write_tree(dir.file("a.sfx"), {dir.file("f")}, options, banner, big_image);
  // The image is already longer than 12,000, so nothing is padded: image, banner and header follow
  // each other directly.
  EXPECT_EQ(result.header_offset, 20000u + banner.size());
  const std::string bytes = read_file(dir.file("a.sfx"));
  EXPECT_EQ(bytes.substr(0, 20000), big_image);
  EXPECT_EQ(bytes.substr(20000, banner.size()), banner);
  const ArchiveSummary summary = read_archive_summary(dir.file("a.sfx"));
  EXPECT_EQ(summary.header_offset, result.header_offset);
  EXPECT_EQ(summary.banner, banner);
  EXPECT_EQ(summary.run_seastart, 1);
  EXPECT_EQ(summary.file_count, 1u);

  // A small image is padded so that the header stands at 12,000.
  WriteOptions plain;
  plain.plain = true;
  write_tree(dir.file("b.sfx"), {dir.file("f")}, plain, banner);
  // The padding goes between image and banner, so the banner still ends where the header begins.
  // With 150 bytes of banner that leaves 12,000 - 150 - 19 = 11,831 bytes of padding.
  EXPECT_EQ(read_file(dir.file("b.sfx")).substr(12000 - banner.size(), banner.size()), banner);
}

TEST(ArchiveWriterRoundTrip, RefusesAnImageHoldingAValidHeader) {
  TempDir dir;
  write_file(dir.file("f"), "data");
  // The header in the image lies beyond 12,000, where the search for the first valid one would
  // meet it before the archive's own.
  const std::string image = std::string(13000, 'i') + make_config_header({});
  EXPECT_THROW(write_tree(dir.file("a.sfx"), {dir.file("f")}, {}, "", image), ArchiveError);
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.sfx")));
  // The magic text alone, without the tag words, is harmless.
  write_tree(dir.file("a.sfx"), {dir.file("f")}, {}, "",
             std::string(13000, 'i') + "KX7SFX Header" + std::string(40, '\0'));
  // Decoding shows that the reader passes over the bare text at 13,000 and finds the real header
  // at 13,000 + 13 + 40 = 13,053.
  EXPECT_EQ(decode_archive(dir.file("a.sfx")).size(), 1u);
}

TEST(ArchiveWriterVolumes, SplitsTheStreamAndReadsBack) {
  for (const uint64_t size : {64u, 500u, 1000u, 1024u, 5000u}) {
    TempDir dir;
    write_file(dir.file("in/text"), text_bytes(20000, 9));
    write_file(dir.file("in/noise"), random_bytes(6000, 10));
    WriteOptions options;
    options.volume_size = size;
    const WriteResult result = write_tree(dir.file("setup"), {dir.file("in")}, options);
    // Rounds up to the number of pieces and takes off the first, which lies in the program's file.
    // A stream of 2,500 bytes in pieces of 1,000 gives 3 - 1 = 2 volumes; one of 2,000 gives 1,
    // without an empty volume at the end.
    const int expected_volumes = static_cast<int>((result.stream_size + size - 1) / size) - 1;
    EXPECT_EQ(result.volumes, expected_volumes) << size;
    ASSERT_EQ(result.files.size(), static_cast<size_t>(expected_volumes) + 1);
    // Holds only while the stream is at least one piece long. The 6,000 bytes of noise see to that
    // even for the largest size, 5,000.
    EXPECT_EQ(std::filesystem::file_size(dir.file("setup")), result.data_offset + size);
    for (int k = 1; k <= expected_volumes; ++k) {
      EXPECT_EQ(result.files[k], volume_name(dir.file("setup"), k));
      // The last volume takes what is left: 2,500 - 2 x 1,000 = 500 in the same example.
      const uint64_t expected_size =
          k < expected_volumes ? size : result.stream_size - static_cast<uint64_t>(k) * size;
      EXPECT_EQ(std::filesystem::file_size(result.files[k]), expected_size) << k;
    }
    const ArchiveSummary summary = read_archive_summary(dir.file("setup"));
    EXPECT_EQ(summary.last_volume, expected_volumes);
    const auto decoded = decode_archive(dir.file("setup"));
    ASSERT_EQ(decoded.size(), 2u);
    // "noise" sorts before "text", although it was written second.
    EXPECT_EQ(decoded[0].data, random_bytes(6000, 10));
    EXPECT_EQ(decoded[1].data, text_bytes(20000, 9));
  }
}

TEST(ArchiveWriterVolumes, MoreThan999VolumesLeaveNothingBehind) {
  TempDir dir;
  // Noise does not shrink, so 70,000 bytes in pieces of 64 need 1,094 files, well over what three
  // digits can number.
  write_file(dir.file("in"), random_bytes(70000, 11));
  WriteOptions options;
  options.volume_size = 64;
  try {
    write_tree(dir.file("a.sfx"), {dir.file("in")}, options);
    ADD_FAILURE() << "accepted";
  } catch (const ArchiveError& e) {
    EXPECT_NE(std::string(e.what()).find("999"), std::string::npos) << e.what();
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename());
  }
  // Only the input is left: neither the program's file nor any volume begun before the refusal
  // remains.
  EXPECT_EQ(left, std::vector<std::string>{"in"});
}

}  // namespace
}  // namespace kx7
