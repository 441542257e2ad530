/*
 * Turns archive text and numbers into what the tool prints, and draws a progress line on standard
 * error. The text functions convert CP437 byte by byte, with show_cp437 also escaping control
 * bytes. ProgressBar decides once, in its constructor, whether it may draw; update then redraws
 * one line in place and finish blanks it.
 */
#include "tools/terminal.h"

#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"

namespace kx7 {

TextForm locale_text_form() {
  // Depends on run_tool having called setlocale: in the "C" locale a program starts with, the code
  // set is not UTF-8 and the answer is ascii.
  const char* codeset = nl_langinfo(CODESET);
  if (codeset != nullptr &&
      (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) {
    return TextForm::utf8;
  }
  return TextForm::ascii;
}

std::string show_cp437(const std::string& cp437, TextForm form, bool keep_newlines) {
  std::string out;
  for (unsigned char c : cp437) {
    // Must come before the control byte test, which would otherwise turn the line feed into \x0A.
    if (c == '\n' && keep_newlines) {
      out += '\n';
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && form == TextForm::ascii)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else if (c >= 0x80) {
      char utf8[4];
      out.append(utf8, cp437_to_utf8(c, utf8, Cp437Form::plain));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string cp437_as_utf8(const std::string& cp437) {
  std::string out;
  for (unsigned char c : cp437) {
    char utf8[4];
    out.append(utf8, cp437_to_utf8(c, utf8, Cp437Form::plain));
  }
  return out;
}

std::string host_style_name(const std::string& cp437) {
  std::string out = cp437_as_utf8(cp437);
  for (char& c : out) {
    // Replacing single bytes after the conversion is sound because the bytes of a multi-byte UTF-8
    // character are all 0x80 or above and never equal a backslash.
    if (c == '\\') c = '/';
  }
  return out;
}

std::string count_of(uint64_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string human_size(double bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  int unit = 0;
  // Units step by 1000: 1,500,000 becomes 1.5 MB. The scale stops at TB, and rounding comes last,
  // so 999,999 shows as 1000.0 kB.
  while (bytes >= 1000 && unit < 4) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

namespace {
// Smaller work shows no bar: it is over before one could be read.
constexpr uint64_t kLargeWork = 4 << 20;
constexpr auto kInterval = std::chrono::milliseconds(100);
}  // namespace

ProgressBar::ProgressBar(uint64_t total, ProgressUnit unit, bool wanted)
    : enabled_(wanted && total >= (unit == ProgressUnit::bytes ? kLargeWork : 1) &&
               isatty(STDERR_FILENO) == 1),
      unit_(unit),
      total_(total),
      start_(Clock::now()),
      last_(start_) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(uint64_t done) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  // The first call draws at once; later ones within 100 ms of the last drawing are dropped,
  // possibly the final one too.
  if (shown_ && now - last_ < kInterval) return;
  last_ = now;
  // The lower limit keeps the rate from dividing by zero on an immediate first update.
  const double seconds = std::max(1e-3, std::chrono::duration<double>(now - start_).count());
  const double percent = total_ == 0 ? 100.0 : 100.0 * static_cast<double>(done) / total_;
  char text[128];
  if (unit_ == ProgressUnit::files) {
    std::snprintf(text, sizeof text, "%5.1f%%  %llu of %s", percent,
                  static_cast<unsigned long long>(done), count_of(total_, "file").c_str());
  } else {
    std::snprintf(text, sizeof text, "%5.1f%%  %s of %s  %s/s", percent,
                  human_size(static_cast<double>(done)).c_str(),
                  human_size(static_cast<double>(total_)).c_str(),
                  human_size(static_cast<double>(done) / seconds).c_str());
  }
  std::fprintf(stderr, "\r%s   ", text);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressBar::finish() {
  if (!shown_) return;
  std::fprintf(stderr, "\r%60s\r", "");
  std::fflush(stderr);
  // Makes a second call, such as the destructor's after an explicit finish, do nothing.
  shown_ = false;
}

}  // namespace kx7
