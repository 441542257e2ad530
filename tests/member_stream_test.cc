/*
 * Tests how a decoded archive stream, arriving in chunks of any size, is taken apart into members,
 * and how those are checked and written. The helpers turn Member values into stream bytes, cut
 * them and push the pieces through a MemberSink, which calls a MemberHandler: Recorder keeps the
 * calls as strings, while MemberFiles writes to a FakePlatform. A fatal ending goes through an end
 * handler, so the file tests install one that fills g_ending and jumps to g_jump. Such a test must
 * therefore call setjmp before the step that is expected to end the run.
 */
#include "container/member_stream.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/messages.h"
#include "container/member_files.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sfx_runs.h"

namespace kx7 {
namespace {

using testing::FakeFile;
using testing::FakePlatform;

// --- Endings caught with setjmp/longjmp. ---

std::jmp_buf g_jump;
// The defaults mark "no ending yet": a code of -1 is none of the codes the tests expect, so a
// missing ending cannot pass for a real one.
struct Ending {
  EndKind kind = EndKind::exit;
  int code = -1;
  std::string message;
} g_ending;

// Does not return to the code that raised the ending, just as a real program end would not. The
// message is copied into a std::string first, so it can still be compared after the jump.
void catch_ending(EndKind kind, int code, const char* message) {
  g_ending = Ending{kind, code, message};
  std::longjmp(g_jump, 1);
}

// Swaps the end handler in for one test at a time and puts the previous one back afterwards, so
// tests outside this fixture keep the normal ending. g_ending is cleared too, or a test could see
// the ending of the one before it.
class CatchEndings : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_end_handler(catch_ending);
    g_ending = Ending{};
  }
  void TearDown() override { set_end_handler(previous_); }
  EndHandler previous_ = nullptr;
};

// --- Stream building. ---

uint16_t xor16(const std::string& data) {
  // The upper half of a check value is the XOR of the data's 16-bit words, masked with 0xA55A.
  // Undoing the mask for "abc" turns 0xC758 into 0x6202, which is 0x6261 ^ 0x0063.
  return static_cast<uint16_t>((testing::member_check(data) >> 16) ^ 0xA55A);
}

// The field order matters: tests write {name, data} and leave the rest at these defaults.
struct Member {
  std::string name;
  std::string data;
  uint16_t attributes = kAttrArchive;
  // Packed as years since 1980 in seven bits, month in four and day in five: 16, 4 and 21.
  uint16_t date = 0x2095;   // 21 April 1996
  // Hours in five bits, minutes in six, then seconds halved: 2, 37 and 0.
  uint16_t time = 0x14A0;   // 02:37:00
  uint32_t check_flip = 0;  // XORed into the check value: damage
};

// A record is a length byte, 14 bytes of fixed fields, the name without a terminator, then the
// data. Tests that cut at a chosen place count on these offsets.
std::string record(const Member& m) {
  return testing::member_record({.name = m.name,
                                 .data = m.data,
                                 .attributes = m.attributes,
                                 .check_xor = m.check_flip,
                                 .date = m.date,
                                 .time = m.time});
}

// Records follow one another with no separator, so the sink finds the next length byte only by
// counting down the data size of the member before.
std::string stream_of(const std::vector<Member>& members) {
  std::string s;
  for (const Member& m : members) s += record(m);
  return s;
}

// The chunk length is passed as 16 bits, so to - from must not exceed 65,535.
void feed(ChunkConsumer& sink, const std::string& s, size_t from, size_t to) {
  sink.consume_chunk(reinterpret_cast<const uint8_t*>(s.data()) + from,
                     static_cast<uint16_t>(to - from));
}

// Feeds `s` cut at the given positions (ascending, inside the stream).
void feed_cut(ChunkConsumer& sink, const std::string& s, const std::vector<size_t>& cuts) {
  size_t from = 0;
  for (size_t cut : cuts) {
    // A cut at 0 or a repeated cut would make an empty chunk; it is passed over.
    if (cut > from) feed(sink, s, from, cut);
    from = cut;
  }
  // The rest after the last cut, or the whole string when there are no cuts. An empty string feeds
  // nothing.
  if (s.size() > from) feed(sink, s, from, s.size());
}

// A handler that only records what the sink tells it, as the archive tool's
// would: no files, no console.
struct Recorder final : MemberHandler {
  std::vector<std::string> events;
  std::string data;  // written members' data, concatenated
  // When false, open_member declines every member, which sends the sink down its skipping path.
  bool write = true;

  // The result tells the sink whether this member's data should be delivered through member_data.
  bool open_member(const MemberHeader& h, bool refused) override {
    events.push_back("open " + std::string(h.name) + (refused ? " refused" : ""));
    return write && !refused;
  }
  void member_data(const uint8_t* bytes, uint32_t n) override {
    data.append(reinterpret_cast<const char*>(bytes), n);
  }
  void member_progress(const MemberHeader&, bool, unsigned percent) override {
    events.push_back("progress " + std::to_string(percent));
  }
  // The sink hands over only the folded value; the verdict is worked out here by comparing it and
  // the size with the header.
  void finish_member(const MemberHeader& h, bool written, uint16_t value) override {
    events.push_back("finish " + std::string(h.name) + (written ? "" : " skipped") +
                     (member_verified(h, h.size, value) ? " ok" : " damaged"));
  }
};

// --- Checksum. ---

TEST(MemberChecksum, AbcGivesItsCheckValueWhereverItIsSplit) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // Cuts 0 and 3 add an empty piece. Cut 1 leaves half a word pending, so 'b' must still land in
  // the upper byte of the first word.
  for (uint32_t cut = 0; cut <= 3; ++cut) {
    MemberChecksum c;
    checksum_reset(c);
    checksum_add(c, abc, cut);
    checksum_add(c, abc + cut, 3 - cut);
    EXPECT_EQ(member_check(3, checksum_value(c)), 0xC7580003u) << "cut " << cut;
  }
  MemberChecksum empty;
  checksum_reset(empty);
  // With no data the XOR is 0 and only the mask is left.
  EXPECT_EQ(member_check(0, checksum_value(empty)), 0xA55A0000u);
}

// The sizes lie on and beside 8, 32 and 64, where a fold that takes several bytes at a time would
// pass from whole blocks to a remainder.
TEST(MemberChecksum, EqualsBytewiseReferenceForEverySplit) {
  // A fixed seed gives the same data and cuts on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (size_t size : {1u, 2u, 7u, 8u, 9u, 31u, 32u, 33u, 64u, 65u, 257u, 1000u}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // checksum_value includes the 0xA55A mask that xor16 takes off, so it is put back here.
    const uint16_t expected = static_cast<uint16_t>(xor16(data) ^ 0xA55A);
    // Both ends are included, so the first or the last piece can be empty. The second cut b falls
    // between a and size; the + 1 keeps the divisor from being zero when a equals size.
    for (size_t a = 0; a <= size; ++a) {
      // A two-way split at a, and a three-way split with a random second cut.
      size_t b = a + random() % (size - a + 1);
      MemberChecksum two, three;
      checksum_reset(two);
      checksum_reset(three);
      checksum_add(two, bytes, static_cast<uint32_t>(a));
      checksum_add(two, bytes + a, static_cast<uint32_t>(size - a));
      checksum_add(three, bytes, static_cast<uint32_t>(a));
      checksum_add(three, bytes + a, static_cast<uint32_t>(b - a));
      checksum_add(three, bytes + b, static_cast<uint32_t>(size - b));
      ASSERT_EQ(checksum_value(two), expected) << "size " << size << " cut " << a;
      ASSERT_EQ(checksum_value(three), expected) << "size " << size << " cuts " << a << "," << b;
    }
  }
}

// --- Records and names. ---

TEST(MemberHeader, FieldsAndNameAreDecoded) {
  // All fields are little-endian: attributes at 0, date at 2, time at 4, check at 6, size at 10,
  // and the name from 14 on. The 'X' after the NUL must not reach the name.
  const uint8_t bytes[] = {0x20, 0x00, 0x95, 0x20, 0xA0, 0x14, 0x03, 0x00, 0x58, 0xC7,
                           0x03, 0x00, 0x00, 0x00, 'A',  '\\', 'B',  0,    'X'};
  MemberHeader h = parse_member_header(bytes, sizeof bytes);
  EXPECT_EQ(h.attributes, 0x0020);
  EXPECT_EQ(h.date, 0x2095);
  EXPECT_EQ(h.time, 0x14A0);
  EXPECT_EQ(h.check, 0xC7580003u);
  EXPECT_EQ(h.size, 3u);
  EXPECT_STREQ(h.name, "A\\B");  // ends at the first NUL
  EXPECT_EQ(h.name_length, 3);

  // Seven bytes hold the first three fields and one byte of the check. Whatever did not arrive
  // reads as zero, and the name as empty.
  MemberHeader short_header = parse_member_header(bytes, 7);  // lacks check and size
  EXPECT_EQ(short_header.date, 0x2095);
  EXPECT_EQ(short_header.check, 0x00000003u);  // only its first byte arrived
  EXPECT_EQ(short_header.size, 0u);
  EXPECT_STREQ(short_header.name, "");
}

// Refused are a leading slash of either kind, a colon anywhere, and a component that is exactly
// "..". Dots that are only part of a longer component, as in "..A" or "...", are allowed, and so
// is the empty name.
TEST(MemberHeader, RefusedNames) {
  struct Case {
    const char* name;
    bool refused;
  };
  const Case cases[] = {
      {"", false},        {"\\ROOT.TXT", true}, {"/ETC/MOTD", true},    {"C:X", true},
      {"A\\B:C", true},   {"..", true},         {"..\\A", true},        {"A\\..\\B", true},
      {"A/..", true},     {"A\\..", true},      {"A/../B", true},       {"../A", true},
      {"A..B", false},    {"...", false},       {"A\\...\\B", false},   {".A", false},
      {"A\\.\\B", false}, {"V1..2.TXT", false}, {"A\\B\\C.TXT", false}, {"..A", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_refused_name(c.name), c.refused) << c.name;
}

// What counts is the last component: a folder is meant when it is empty or a single dot. "A." and
// "..." are ordinary file names.
TEST(MemberHeader, NamesOfAFolder) {
  struct Case {
    const char* name;
    bool folder;
  };
  const Case cases[] = {
      {"", true},       {".", true},         {"A\\", true},  {"A/", true},
      {"A\\.", true},   {"A\\B\\.", true},   {".\\", true},  {"./.", true},
      {"A", false},     {".A", false},       {"A.", false},  {"..A", false},
      {"A\\.B", false}, {"A\\..\\B", false}, {"...", false}, {"A\\.\\B", false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_a_folder(c.name), c.folder) << c.name;
}

// The arguments are bytes left and total size. The results equal 100 minus the share left in whole
// percent, rounded down: 1 of 101 is 0.99 %, which drops to 0 and gives 100. So 100 can appear
// before a member is complete.
TEST(MemberProgress, PercentRule) {
  EXPECT_EQ(progress_percent(10, 10), 0u);
  EXPECT_EQ(progress_percent(1, 100), 99u);
  EXPECT_EQ(progress_percent(1, 101), 100u);                  // less than a hundredth left
  EXPECT_EQ(progress_percent(0xFFFFFFFEu, 0xFFFFFFFFu), 1u);  // no 32-bit overflow
  EXPECT_EQ(progress_percent(50, 100), 50u);
}

// A size this large matters because 100,000,000 times 100 no longer fits in 32 bits; a wrapped
// product would make the percentages jump back.
TEST(MemberSink, HundredMillionBytesNeverFallBack) {
  // Synthetic chunks of one buffer: only the percentages are looked at.
  struct Percentages final : MemberHandler {
    std::vector<unsigned> seen;
    bool finished = false;
    bool open_member(const MemberHeader&, bool) override { return true; }
    void member_data(const uint8_t*, uint32_t) override {}
    void member_progress(const MemberHeader&, bool, unsigned p) override { seen.push_back(p); }
    void finish_member(const MemberHeader&, bool, uint16_t) override { finished = true; }
  } handler;
  MemberSink sink(handler);
  Member m{"BIG.BIN", ""};
  std::string head = record(m);
  // Patch in the size of 100,000,000 bytes (data all zero).
  const uint32_t size = 100000000;
  // Skips the length byte and the ten bytes before the size field, then writes the size low byte
  // first: 00 E1 F5 05. The check value still belongs to empty data, which does no harm because
  // this handler ignores the verdict.
  for (int i = 0; i < 4; ++i) head[1 + 10 + i] = static_cast<char>(size >> (8 * i));
  feed(sink, head, 0, head.size());
  std::vector<uint8_t> zeros(32768, 0);
  uint32_t left = size;
  while (left > 0) {
    // Gives 3,051 full chunks and a last one of 24,832 bytes.
    uint16_t n = static_cast<uint16_t>(left < 32768 ? left : 32768);
    sink.consume_chunk(zeros.data(), n);
    left -= n;
  }
  EXPECT_TRUE(handler.finished);
  ASSERT_FALSE(handler.seen.empty());
  EXPECT_EQ(handler.seen.front(), 0u);  // the header ended its chunk
  for (size_t i = 0; i < handler.seen.size(); ++i) {
    EXPECT_LE(handler.seen[i], 100u);
    if (i > 0) {
      ASSERT_GE(handler.seen[i], handler.seen[i - 1]) << i;
    }
  }
  // The last progress call comes with 24,832 bytes left, under one percent, so it already shows
  // 100. The final chunk finishes the member instead of reporting progress.
  EXPECT_EQ(handler.seen.back(), 100u);
}

// --- Chunk boundaries. ---

std::vector<Member> sample_members() {
  // Mixes the cases a boundary can hit: empty members in the middle and at the end, an odd data
  // length of 303 bytes, and a refused name between two accepted ones.
  return {
      {"ONE.TXT", "hello, world"},
      {"EMPTY.LOG", ""},
      {"DIR\\ODD.BIN", std::string(301, 'x') + "yz"},
      {"..\\UP.TXT", "refused"},
      {"TWO", "abc"},
      {"ZERO2", ""},
  };
}

// The run in one chunk is the reference. A cut inside a member's data adds a progress event, so
// those are filtered out before the comparison; order, verdicts and data must be the same for
// every cut.
TEST(MemberSink, EveryTwoWaySplitGivesTheWholeRunsResult) {
  const std::string s = stream_of(sample_members());
  Recorder whole;
  MemberSink whole_sink(whole);
  feed(whole_sink, s, 0, s.size());
  // The whole run: every member finished and verified, no progress line.
  EXPECT_EQ(whole.events, (std::vector<std::string>{
                              "open ONE.TXT", "finish ONE.TXT ok", "open EMPTY.LOG",
                              "finish EMPTY.LOG ok", "open DIR\\ODD.BIN", "finish DIR\\ODD.BIN ok",
                              "open ..\\UP.TXT refused", "finish ..\\UP.TXT skipped ok", "open TWO",
                              "finish TWO ok", "open ZERO2", "finish ZERO2 ok"}));
  EXPECT_FALSE(whole_sink.member_incomplete());

  for (size_t cut = 1; cut < s.size(); ++cut) {
    Recorder split;
    MemberSink sink(split);
    feed_cut(sink, s, {cut});
    std::vector<std::string> without_progress;
    for (const std::string& e : split.events) {
      if (e.rfind("progress", 0) != 0) without_progress.push_back(e);
    }
    ASSERT_EQ(without_progress, whole.events) << "cut " << cut;
    ASSERT_EQ(split.data, whole.data) << "cut " << cut;
    ASSERT_FALSE(sink.member_incomplete());
  }
}

TEST(MemberSink, OneByteChunks) {
  const std::string s = stream_of(sample_members());
  Recorder whole, bytewise;
  MemberSink whole_sink(whole), sink(bytewise);
  feed(whole_sink, s, 0, s.size());
  std::vector<size_t> cuts;
  for (size_t i = 1; i < s.size(); ++i) cuts.push_back(i);
  feed_cut(sink, s, cuts);
  // Only the data is compared, since chunks this small add many progress events.
  EXPECT_EQ(bytewise.data, whole.data);
  EXPECT_FALSE(sink.member_incomplete());
}

TEST(MemberSink, ChunkEndingRightAfterTheLengthByte) {
  const std::string s = record({"NAME.TXT", "data"});
  Recorder r;
  MemberSink sink(r);
  feed(sink, s, 0, 1);
  // The length byte itself is used up, and all 22 bytes it announces are still to come.
  EXPECT_EQ(sink.header_bytes_missing(), 14 + 8);  // the whole header
  EXPECT_STREQ(sink.current_name(), "");
  EXPECT_TRUE(sink.member_incomplete());
  EXPECT_TRUE(r.events.empty());
  feed(sink, s, 1, s.size());
  EXPECT_EQ(r.events, (std::vector<std::string>{"open NAME.TXT", "finish NAME.TXT ok"}));
  EXPECT_EQ(r.data, "data");
}

TEST(MemberSink, HeaderCutInsideTheName) {
  const std::string s = record({"LONGNAME.TXT", "data"});
  Recorder r;
  MemberSink sink(r);
  feed(sink, s, 0, 1 + 14 + 4);   // "LONG" has arrived
  EXPECT_TRUE(r.events.empty());  // not opened before the header is whole
  // The name can be read from a partial header, as far as it has arrived.
  EXPECT_STREQ(sink.current_name(), "LONG");
  EXPECT_TRUE(sink.member_incomplete());
  feed(sink, s, 1 + 14 + 4, s.size());
  EXPECT_EQ(r.events.front(), "open LONGNAME.TXT");
  // The name stays readable after the member has finished.
  EXPECT_STREQ(sink.current_name(), "LONGNAME.TXT");
}

TEST(MemberSink, MemberEndingExactlyAtTheChunksEnd) {
  const std::string first = record({"A", "12345"});
  const std::string s = first + record({"B", "6"});
  Recorder r;
  MemberSink sink(r);
  feed(sink, s, 0, first.size());
  EXPECT_EQ(r.events, (std::vector<std::string>{"open A", "finish A ok"}));
  EXPECT_FALSE(sink.member_incomplete());
  EXPECT_EQ(sink.data_bytes_left(), 0u);
  feed(sink, s, first.size(), s.size());
  EXPECT_EQ(r.events.back(), "finish B ok");
}

TEST(MemberSink, HeaderEndingTheChunk) {
  // Size 0: finished at once. Size > 0: a progress line of 0 at once.
  const std::string zero = record({"Z", ""});
  const std::string some = record({"S", "xy"});
  Recorder r;
  MemberSink sink(r);
  feed(sink, zero, 0, zero.size());
  EXPECT_EQ(r.events, (std::vector<std::string>{"open Z", "finish Z ok"}));
  EXPECT_FALSE(sink.member_incomplete());
  // Holds back the two data bytes, so the chunk ends with the header.
  feed(sink, some, 0, some.size() - 2);
  EXPECT_EQ(r.events.back(), "progress 0");
  EXPECT_TRUE(sink.member_incomplete());
  feed(sink, some, some.size() - 2, some.size());
  EXPECT_EQ(r.events.back(), "finish S ok");
}

TEST(MemberSink, SkippedMemberIsConsumedAndStillFolded) {
  const std::string s = stream_of({{"SKIP.ME", "abc"}, {"NEXT", "d"}});
  Recorder r;
  r.write = false;
  MemberSink sink(r);
  feed(sink, s, 0, s.size());
  // The "ok" verdicts show that skipped data still goes through the checksum; otherwise the folded
  // value would not match the header.
  EXPECT_EQ(r.events, (std::vector<std::string>{"open SKIP.ME", "finish SKIP.ME skipped ok",
                                                "open NEXT", "finish NEXT skipped ok"}));
  EXPECT_TRUE(r.data.empty());
}

TEST(MemberSink, DamageIsReportedInTheVerdict) {
  Member damaged{"BAD", "abcd"};
  // Flips the lowest bit of the XOR half and leaves the length half correct, so only the folded
  // data can reveal the damage.
  damaged.check_flip = 0x00010000;
  const std::string s = record(damaged);
  Recorder r;
  MemberSink sink(r);
  feed(sink, s, 0, s.size());
  EXPECT_EQ(r.events.back(), "finish BAD damaged");
}

// --- The extractor's member files. ---

class MemberFilesTest : public CatchEndings {
 protected:
  // Uses the fixture's one sink, so a second call in the same test would carry on the same stream.
  void extract(const std::string& s, const std::vector<size_t>& cuts = {}) {
    feed_cut(sink, s, cuts);
  }
  // Each object below is built from ones above it. C++ constructs members in declaration order, so
  // this order must be kept.
  FakePlatform platform;
  OverwriteMode mode = OverwriteMode::ask;
  OutputFiles output{platform, mode};
  DestinationPath destination = make_destination("OUT\\");
  MemberFiles files{output, destination};
  MemberSink sink{files};

  // The text must fit d.text, as the length is taken from the uncut string. It ends in a backslash
  // because member names are joined straight onto it.
  static DestinationPath make_destination(const char* text) {
    DestinationPath d;
    std::snprintf(d.text, sizeof d.text, "%s", text);
    d.destination_length = static_cast<uint16_t>(std::strlen(text));
    return d;
  }
};

TEST_F(MemberFilesTest, WritesFilesWithDateTimeAndAttributes) {
  platform.directories.insert("OUT");
  Member ro{"DIR\\RO.TXT", "read only"};
  ro.attributes = kAttrReadOnly | kAttrArchive;
  ro.date = 0x1234;
  ro.time = 0x5678;
  const std::string s = stream_of({{"A.TXT", "abc"}, ro, {"EMPTY", ""}});
  extract(s, {5});  // the first header cut
  // Only OUT exists beforehand, so the member in DIR also covers a folder that has to appear
  // during extraction.
  EXPECT_EQ(platform.out,
            "\rExtracting A.TXT OK   \n\rExtracting DIR\\RO.TXT OK   \n\rExtracting EMPTY OK   \n");
  EXPECT_EQ(platform.contents("OUT\\A.TXT"), "abc");
  EXPECT_EQ(platform.contents("OUT\\DIR\\RO.TXT"), "read only");
  const FakeFile& f = platform.files.at("OUT\\DIR\\RO.TXT");
  EXPECT_EQ(f.attributes, kAttrReadOnly | kAttrArchive);
  EXPECT_EQ(f.date, 0x1234);
  EXPECT_EQ(f.time, 0x5678);
  EXPECT_TRUE(platform.exists("OUT\\EMPTY"));
  // A member without data is still created and dated.
  EXPECT_EQ(platform.files.at("OUT\\EMPTY").date, 0x2095);
}

TEST_F(MemberFilesTest, ProgressLinesShowTwoDigitsAtLeast) {
  platform.directories.insert("OUT");
  const std::string data(1000, 'p');
  const std::string s = record({"P.BIN", data});
  const size_t head = s.size() - data.size();
  // 950 left: 5 %; 5 left: 100 %.
  extract(s, {head, head + 50, head + 995});
  // The header alone gives 00%, 950 of 1000 bytes left give 05%, and 5 left give 100%. Each line
  // starts with a carriage return and overwrites the last; "OK" with its three blanks covers the
  // five columns of "100% ".
  EXPECT_EQ(platform.out,
            "\rExtracting P.BIN 00% \rExtracting P.BIN 05% \rExtracting P.BIN 100% "
            "\rExtracting P.BIN OK   \n");
}

TEST_F(MemberFilesTest, RefusedAndDeclinedMembersAreNotWritten) {
  platform.directories.insert("OUT");
  platform.add_file("OUT\\OLD.TXT", "old");
  // One answer is enough: only the file that already exists raises a question, while refused names
  // are skipped without one.
  platform.keys = {'n'};
  const std::string s =
      stream_of({{"OLD.TXT", "new"}, {"..\\UP.TXT", "up"}, {"C:X", "x"}, {"KEEP.TXT", "kept"}});
  const size_t files_before = platform.files.size();
  extract(s);
  EXPECT_EQ(platform.out,
            std::string("Overwrite 'OUT\\OLD.TXT' (Yes/No/Always/nEver/Quit) ? ") + kClearLine +
                "\rSkipping OLD.TXT OK   \n\rSkipping ..\\UP.TXT OK   \n\rSkipping C:X OK   \n"
                "\rExtracting KEEP.TXT OK   \n");
  EXPECT_EQ(platform.contents("OUT\\OLD.TXT"), "old");
  EXPECT_EQ(platform.files.size(), files_before + 1);  // only KEEP.TXT
  // "OUT\..\UP.TXT" would have landed here, beside the destination.
  EXPECT_FALSE(platform.exists("UP.TXT"));
}

TEST_F(MemberFilesTest, DamagedMemberEndsTheRunWithItsFileClosedAndDated) {
  platform.directories.insert("OUT");
  Member bad{"BAD.DLL", "payload"};
  bad.check_flip = 0x00100000;
  bad.attributes = kAttrReadOnly;
  const std::string s = stream_of({{"GOOD", "g"}, bad, {"NEVER", "n"}});
  // setjmp returns 0 at first and 1 after the jump from catch_ending, so the checks below the
  // block run only once an ending has happened.
  if (setjmp(g_jump) == 0) {
    extract(s);
    FAIL() << "no ending";
  }
  EXPECT_EQ(g_ending.kind, EndKind::fatal_error);
  EXPECT_EQ(g_ending.code, 13);
  EXPECT_EQ(g_ending.message, "Self extracting archive is damaged");
  // The line of the damaged member stays open, with no "OK" after its name.
  EXPECT_EQ(platform.out, "\rExtracting GOOD OK   \n\rExtracting BAD.DLL ");
  // The damaged file is kept, with the date and attributes from its header.
  const FakeFile& f = platform.files.at("OUT\\BAD.DLL");
  EXPECT_EQ(f.date, 0x2095);
  EXPECT_EQ(f.attributes, kAttrReadOnly);
  EXPECT_EQ(files.output_handle, -1);  // closed
  EXPECT_FALSE(platform.exists("OUT\\NEVER"));
}

TEST_F(MemberFilesTest, ShortWriteWithoutErrorNumberEndsWithNoSpaceCode) {
  platform.directories.insert("OUT");
  // A short write is not a failed call and sets no error number, so this stale one must not become
  // the exit code.
  platform.error_number = kErrNotFound;  // left from an earlier failure
  // Less than the eight bytes of data, so the write comes back short.
  platform.write_budget = 2;
  const std::string s = record({"FULL.DSK", "too long"});
  if (setjmp(g_jump) == 0) {
    extract(s);
    FAIL() << "no ending";
  }
  EXPECT_EQ(g_ending.code, kExitShortWrite);
  EXPECT_EQ(g_ending.message, "Write failed");
}

TEST_F(MemberFilesTest, FailedWriteEndsWithTheErrorNumber) {
  const uint8_t byte = 0;
  if (setjmp(g_jump) == 0) {
    // Called directly, without a sink. Here the call itself fails, so its error number becomes the
    // exit code, unlike after a short write.
    write_member_data(platform, 42, &byte, 1);  // no such handle
    FAIL() << "no ending";
  }
  EXPECT_EQ(g_ending.code, kErrBadHandle);
  EXPECT_EQ(g_ending.message, "Write failed");
}

TEST_F(MemberFilesTest, PathBeyondTheHostLimitIsAWriteFailure) {
  // With the backslash this is kMaxPath - 4 characters; the eight of "NAME.TXT" bring the path to
  // kMaxPath + 4.
  std::string long_destination(kMaxPath - 5, 'D');
  long_destination += "\\";
  DestinationPath d = make_destination(long_destination.c_str());
  MemberFiles long_files{output, d};
  MemberSink long_sink{long_files};
  const std::string s = record({"NAME.TXT", "x"});
  if (setjmp(g_jump) == 0) {
    feed(long_sink, s, 0, s.size());
    FAIL() << "no ending";
  }
  EXPECT_EQ(g_ending.kind, EndKind::fatal_error);
  EXPECT_EQ(g_ending.code, kErrPathNotFound);
  EXPECT_EQ(g_ending.message, "Unable to write to file");
  // The run ends before any file is created, not with a file under a shortened name.
  EXPECT_TRUE(platform.files.empty());
}

}  // namespace
}  // namespace kx7
