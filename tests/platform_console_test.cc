// The Linux platform's console: CP437, keys and lines through a pipe,
// console text, the locale, terminal key sequences.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "platform/cp437.h"
#include "platform/dos_time.h"
#include "platform/host_path.h"
#include "platform/key_input.h"
#include "platform/linux_platform.h"
#include "tests/support/temp_dir.h"

namespace kx7 {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDirTest;

// --- CP437. ---

TEST(Cp437, KnownCodes) {
  struct Case {
    uint8_t code;
    // The expected character as UTF-8. Line feed and carriage return stay controls even in glyph
    // form, while 0x1B becomes an arrow.
    const char* glyph;
  } cases[] = {
      {0x11, "◄"},      {0xC4, "─"}, {0xD9, "┘"},  {0xCD, "═"},  {0x82, "é"},
      {0xE1, "ß"},      {0x7F, "⌂"}, {0x1B, "←"},  {0x01, "☺"},  {0xB3, "│"},
      {0xFF, "\u00A0"}, {0x41, "A"}, {0x0A, "\n"}, {0x0D, "\r"},
  };
  for (const Case& c : cases) {
    // The converter's result is bytes plus a count, so the string below is built with n and not up
    // to a zero byte.
    char out[4];
    size_t n = cp437_to_utf8(c.code, out, Cp437Form::glyph);
    EXPECT_EQ(std::string(out, n), c.glyph) << int{c.code};
  }
  // Plain form keeps control codes as they are: 0x1B stays an escape and 0x7F a delete, where
  // glyph form shows an arrow and a house.
  char out[4];
  ASSERT_EQ(cp437_to_utf8(0x00, out, Cp437Form::plain), 1u);
  EXPECT_EQ(out[0], '\0');
  ASSERT_EQ(cp437_to_utf8(0x1B, out, Cp437Form::plain), 1u);
  EXPECT_EQ(out[0], '\x1B');
  EXPECT_EQ(cp437_code_point(0x7F, Cp437Form::plain), U'\x7F');
}

TEST(Cp437, EveryCodeRoundTripsThroughUtf8InBothForms) {
  std::vector<std::string> seen;
  for (int code = 0; code < 256; ++code) {
    for (Cp437Form form : {Cp437Form::plain, Cp437Form::glyph}) {
      if (form == Cp437Form::glyph && code == 0) continue;  // shows as a blank
      char out[4];
      size_t n = cp437_to_utf8(static_cast<uint8_t>(code), out, form);
      uint8_t back = 0;
      // A result of n means that the whole sequence was consumed, not just a valid start of it.
      EXPECT_EQ(utf8_to_cp437(out, n, &back), n) << code;
      EXPECT_EQ(back, code);
      // Plain forms only: 'A' is the same in both forms and would count as a duplicate below.
      if (form == Cp437Form::plain) seen.emplace_back(out, n);
    }
  }
  // unique drops only equal neighbours, so the list must be sorted first. Nothing dropped means
  // that no two of the 256 codes share an encoding.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST(Cp437, RejectsInvalidUtf8AndCharactersWithoutACp437Form) {
  uint8_t code = 0;
  // In order: an overlong zero, a surrogate, a sequence cut short, a lone continuation byte, and a
  // lead byte that UTF-8 does not have. A result of 0 means refused.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xE2\x94", "\x80", "\xF8\x88\x80\x80"}) {
    EXPECT_EQ(utf8_to_cp437(bad, std::strlen(bad), &code), 0u) << bad;
  }
  EXPECT_EQ(utf8_to_cp437("日", 3, &code), 0u);
  EXPECT_EQ(utf8_to_cp437("β", 2, &code), 2u);  // typed for ß
  EXPECT_EQ(code, 0xE1);

  char out[8];
  size_t bad_offset = 99;
  ASSERT_TRUE(utf8_text_to_cp437("Übung", out, sizeof(out), &bad_offset));
  EXPECT_STREQ(out,
               "\x9A"
               "bung");
  EXPECT_FALSE(utf8_text_to_cp437("ab日", out, sizeof(out), &bad_offset));
  // The offset counts bytes of the input: "ab" takes 0 and 1, so the character without a CP437
  // form starts at 2.
  EXPECT_EQ(bad_offset, 2u);
  EXPECT_FALSE(utf8_text_to_cp437("abcdefgh", out, sizeof(out), &bad_offset));
  // Eight characters and the closing zero need nine bytes and out has eight. The offset equals the
  // input's length, so no single character is to blame.
  EXPECT_EQ(bad_offset, 8u);
  // Each 0xC4 becomes a three-byte line character and x stays one byte: 3 + 3 + 1 = 7.
  EXPECT_EQ(cp437_text_utf8_length("\xC4\xC4x", 3, Cp437Form::plain), 7u);
}

// --- Standard input through a pipe, console output. ---

// Puts `input` on standard input (a pipe, closed behind it) for one test.
class StdinPipe {
 public:
  // The whole input is written before anything reads it, so it must fit in the pipe's buffer or
  // the write would block. Declare this before the platform that is to read from it.
  explicit StdinPipe(const std::string& input) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // With the last write end closed, a reader gets end of input after the final byte instead of
    // waiting for more.
    close(fds[1]);
    saved_ = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
  }
  ~StdinPipe() {
    dup2(saved_, 0);
    close(saved_);
  }

 private:
  int saved_;
};

// Collects what is written to a descriptor (1 or 2) for one test.
class Capture {
 public:
  explicit Capture(int fd) : fd_(fd) {
    // The name is removed as soon as the file is open; the descriptor alone keeps it usable, so
    // nothing is left in /tmp.
    char pattern[] = "/tmp/kx7-capture-XXXXXX";
    file_ = mkstemp(pattern);
    unlink(pattern);
    saved_ = dup(fd);
    dup2(file_, fd);
  }
  ~Capture() { restore(); }
  // Ends the capture before reading, so output written after this call goes to the real descriptor
  // again.
  std::string text() {
    restore();
    std::string s;
    char buffer[512];
    // The duplicated descriptor shares its position with file_, which therefore stands at the end
    // of what was written.
    lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = read(file_, buffer, sizeof(buffer))) > 0;) s.append(buffer, n);
    return s;
  }

 private:
  // Runs from both text() and the destructor; the -1 makes the second call do nothing.
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  int fd_;
  int file_;
  int saved_;
};

TEST(LinuxConsole, KeysFromAPipeAreBytesWithLineEndsAsEnter) {
  StdinPipe input("ab\nc\r\x1b[A");
  LinuxPlatform platform;
  std::vector<int> keys;
  for (int key; (key = platform.read_key()) != kKeyEndOfInput;) keys.push_back(key);
  // Line feed and carriage return each give 13. The arrow-key sequence stays three separate keys,
  // since bytes from a pipe are not decoded as terminal keys.
  EXPECT_EQ(keys, (std::vector<int>{'a', 'b', 13, 'c', 13, 27, '[', 'A'}));
  EXPECT_EQ(platform.read_key(), kKeyEndOfInput);
}

TEST(LinuxConsole, KeysAndLinesShareStandardInputByteForByte) {
  StdinPipe input("Yhello world\r\nn\nlast");
  LinuxPlatform platform;
  char line[64] = "unchanged";
  EXPECT_EQ(platform.read_key(), 'Y');
  ASSERT_TRUE(platform.read_line(line, sizeof(line)));
  // The line read takes both "\r\n" bytes with it; a line feed left behind would show up as 13
  // before the 'n'.
  EXPECT_STREQ(line, "hello world");
  EXPECT_EQ(platform.read_key(), 'n');
  EXPECT_EQ(platform.read_key(), 13);
  ASSERT_TRUE(platform.read_line(line, sizeof(line)));
  // The last line has no line end and still counts as a line; only the next read reports the end,
  // and it leaves the buffer alone.
  EXPECT_STREQ(line, "last");
  std::strcpy(line, "unchanged");
  EXPECT_FALSE(platform.read_line(line, sizeof(line)));
  EXPECT_STREQ(line, "unchanged");
}

TEST(LinuxConsole, LinesAreCutToTheBufferAndConvertedInAUtf8Locale) {
  ScopedEnv locale("LC_ALL", "C.UTF-8");
  // A hex escape swallows every hex digit that follows, so "bung" needs a literal of its own or
  // its b would join \x9C.
  StdinPipe input(
      "\xC3\x9C"
      "bung\n日x\n0123456789\nnext\n");
  LinuxPlatform platform;
  Capture err(2);
  char line[8];
  ASSERT_TRUE(platform.read_line(line, sizeof(line)));
  EXPECT_STREQ(line,
               "\x9A"
               "bung");
  ASSERT_TRUE(platform.read_line(line, sizeof(line)));
  // A character without a CP437 form becomes one underscore and the line goes on; the notice on
  // standard error is checked at the end.
  EXPECT_STREQ(line, "_x");
  ASSERT_TRUE(platform.read_line(line, sizeof(line)));
  // Seven characters and the closing zero fill the buffer. The remaining "789" is dropped, so the
  // next read starts at "next".
  EXPECT_STREQ(line, "0123456");
  ASSERT_TRUE(platform.read_line(line, sizeof(line)));
  EXPECT_STREQ(line, "next");
  EXPECT_NE(err.text().find("\"_\""), std::string::npos);
}

TEST(LinuxConsole, TextIsUtf8WithGlyphsInAUtf8LocaleAndRawBytesOtherwise) {
  const char text[] = "\xC4\x11\x1B\x7F\r\n\x82";
  {
    ScopedEnv locale("LC_ALL", "en_US.UTF-8");
    LinuxPlatform platform;
    Capture out(1);
    platform.write_text(Stream::out, text);
    // Even the escape code comes out as an arrow, so text cannot steer the terminal, while the
    // line end passes as it is.
    EXPECT_EQ(out.text(), "─◄←⌂\r\né");
  }
  {
    ScopedEnv locale("LC_ALL", "C");
    // Names UTF-8 on purpose: LC_ALL outranks LANG, so the bytes must still come out raw.
    ScopedEnv lang("LANG", "en_US.UTF-8");
    LinuxPlatform platform;
    Capture err(2);
    platform.write_text(Stream::err, text);
    EXPECT_EQ(err.text(), text);
  }
}

TEST(LinuxConsole, HostTextBecomesCp437OrIsRefusedWithAMessage) {
  // Room for seven characters and the closing zero, which makes "abcdefgh" one too long.
  char dos[8];
  {
    ScopedEnv locale("LC_ALL", "de_DE.utf8");
    LinuxPlatform platform;
    ASSERT_TRUE(platform.host_text_to_dos("caf\xC3\xA9", dos, sizeof(dos)));
    EXPECT_STREQ(dos, "caf\x82");
    Capture err(2);
    EXPECT_FALSE(platform.host_text_to_dos("日本", dos, sizeof(dos)));
    EXPECT_FALSE(platform.host_text_to_dos("abcdefgh", dos, sizeof(dos)));
    std::string message = err.text();
    EXPECT_NE(
        message.find("\"日本\" holds a character that is not UTF-8 or has no DOS (CP437) form"),
        std::string::npos);
    EXPECT_NE(message.find("\"abcdefgh\" is too long"), std::string::npos);
  }
  {
    ScopedEnv locale("LC_ALL", "C");
    LinuxPlatform platform;
    ASSERT_TRUE(platform.host_text_to_dos("caf\xE9", dos, sizeof(dos)));
    // Outside UTF-8 the byte is taken as it stands: 0xE9 stays 0xE9, where the same word in UTF-8
    // ended in 0x82.
    EXPECT_STREQ(dos, "caf\xE9");
  }
}

TEST(LocaleIsUtf8, FirstNonEmptyVariableDecides) {
  EXPECT_TRUE(locale_is_utf8(nullptr, nullptr, "en_US.UTF-8"));
  // The first argument that is neither null nor empty decides alone, so "C" wins over the two
  // UTF-8 names after it.
  EXPECT_FALSE(locale_is_utf8("C", "en_US.UTF-8", "en_US.UTF-8"));
  EXPECT_TRUE(locale_is_utf8("", "de_DE.utf8", nullptr));
  EXPECT_TRUE(locale_is_utf8(nullptr, nullptr, "C.Utf-8"));
  EXPECT_TRUE(locale_is_utf8("", "", ""));  // no locale at all
  EXPECT_TRUE(locale_is_utf8(nullptr, nullptr, nullptr));
  EXPECT_FALSE(locale_is_utf8(nullptr, "POSIX", nullptr));
  EXPECT_FALSE(locale_is_utf8(nullptr, nullptr, "en_US.ISO-8859-1"));
}

// --- Key sequences. ---

TEST(KeySequence, TerminalSequencesGiveDosScanCodes) {
  struct Case {
    // The sequence without its leading escape byte.
    const char* sequence;
    int first;
    // The scan code when first is 0, or -1 when the key has just one code, as for keypad Enter
    // ("OM" gives 13). A sequence that is not recognised gives 0 and 0. Modifiers are dropped:
    // "[1;5A" gives 72, the same as "[A".
    int second;
  } cases[] = {
      {"[A", 0, 72},    {"[B", 0, 80},    {"[C", 0, 77},    {"[D", 0, 75},   {"[H", 0, 71},
      {"[F", 0, 79},    {"[1~", 0, 71},   {"[2~", 0, 82},   {"[3~", 0, 83},  {"[4~", 0, 79},
      {"[5~", 0, 73},   {"[6~", 0, 81},   {"[11~", 0, 59},  {"[15~", 0, 63}, {"[17~", 0, 64},
      {"[21~", 0, 68},  {"[23~", 0, 133}, {"[24~", 0, 134}, {"OP", 0, 59},   {"OS", 0, 62},
      {"OA", 0, 72},    {"OH", 0, 71},    {"[[A", 0, 59},   {"[[E", 0, 63},  {"[1;5A", 0, 72},
      {"[3;2~", 0, 83}, {"OM", 13, -1},   {"Op", '0', -1},  {"[99~", 0, 0},  {"[?1x", 0, 0},
      {"[Z", 0, 15},
  };
  for (const Case& c : cases) {
    KeyCodes codes = decode_key_sequence(c.sequence, std::strlen(c.sequence));
    EXPECT_EQ(codes.first, c.first) << c.sequence;
    EXPECT_EQ(codes.second, c.second) << c.sequence;
  }
}

}  // namespace
}  // namespace kx7
