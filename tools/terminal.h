// What the archive tool writes to a terminal: archive texts made safe to
// show, and a progress bar on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kx7 {

// How CP437 text from an archive is shown.
enum class TextForm {
  utf8,   // CP437 characters 0x80..0xFF as UTF-8
  ascii,  // bytes 0x80..0xFF as \xNN
};

// The form for the current locale (LC_CTYPE with a UTF-8 code set: utf8).
TextForm locale_text_form();

// Archive text (a member name, a banner) as it may reach a terminal: control
// bytes, ESC and DEL never pass as they are but as \xNN; keep_newlines lets
// line feeds through (for the banner).
std::string show_cp437(const std::string& cp437, TextForm form, bool keep_newlines = false);

// CP437 text as UTF-8, every byte as its character (control bytes stay).
std::string cp437_as_utf8(const std::string& cp437);

// A stored name as a path of this host: CP437 as UTF-8 and "/" for each "\\"
// between folders; other bytes as they are. Patterns are matched against
// this form and JSON shows it.
std::string host_style_name(const std::string& cp437);

// "1 file", "2 files".
std::string count_of(uint64_t n, const std::string& noun);

// "1.5 MB"-style sizes.
std::string human_size(double bytes);

// What a progress line counts.
enum class ProgressUnit { bytes, files };

// A progress line on standard error: bytes done, the total, the rate (or
// files done of the total). Shown only when `wanted`, standard error is a
// terminal and the work is large (4 MiB; for files, any number).
class ProgressBar {
 public:
  explicit ProgressBar(uint64_t total, ProgressUnit unit = ProgressUnit::bytes, bool wanted = true);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(uint64_t done);
  // Clears the line.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  ProgressUnit unit_;
  bool shown_ = false;
  uint64_t total_;
  Clock::time_point start_;
  Clock::time_point last_;
};

}  // namespace kx7
