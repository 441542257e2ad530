/*
 * Turns UTF-8 text into a framed box for the archive's banner. The text is split into lines,
 * wrapped and framed as code points, each counted as one column, and encoded only at the end. Both
 * public functions share these steps and so give the same layout, but only the CP437 one refuses
 * characters without a byte form and limits the length.
 */
#include "writer/banner_frame.h"

#include <vector>

#include "writer/writer_text.h"

namespace kx7 {
namespace {

constexpr char32_t kFrameSide = 0x2502;       // │
constexpr char32_t kFrameDouble = 0x2550;     // ═
constexpr char32_t kFrameJoinLeft = 0x255E;   // ╞
constexpr char32_t kFrameJoinRight = 0x2561;  // ╡

using Line = std::u32string;

// The text as lines of code points; tabs expanded, "\r\n" taken as "\n".
// Throws for malformed UTF-8 and control characters.
std::vector<Line> banner_lines(const std::string& text, const std::string& source_name) {
  std::vector<Line> lines;
  Line line;
  size_t line_number = 1;
  for (size_t i = 0; i < text.size();) {
    // next_utf8 moves i past the character, so text[i] below is already the one that follows.
    const char32_t c = next_utf8(text, i);
    if (c == kNotUtf8) {
      throw ArchiveError("banner " + quoted(source_name) + ", line " + std::to_string(line_number) +
                         ": not valid UTF-8 text");
    }
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      ++line_number;
    } else if (c == '\r' && i < text.size() && text[i] == '\n') {
      // Only the "\r" is dropped; the next round ends the line at the "\n". A "\r" on its own
      // falls through to the control character error.
      continue;
    } else if (c == '\t') {
      // Adds at least one blank: a tab after 3 characters fills up to 8, a tab after 8 goes on to
      // 16.
      do line += U' ';
      while (line.size() % 8 != 0);
    } else if (c < 0x20 || c == 0x7F) {
      throw ArchiveError("banner " + quoted(source_name) + ", line " + std::to_string(line_number) +
                         ": control character " + printable(std::string(1, static_cast<char>(c))) +
                         " not allowed");
    } else {
      line += c;
    }
  }
  // Keeps a last line without a newline, while a final "\n" adds no blank line: "a\n" is one line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Lines of at most 72 columns: a long line breaks at the last blank that
// keeps the first part within 72 columns, or at column 72 when none does.
// Continuation lines keep the line's own indentation.
std::vector<Line> wrap_lines(const std::vector<Line>& lines) {
  std::vector<Line> out;
  for (Line rest : lines) {
    size_t indent = 0;
    while (indent < rest.size() && rest[indent] == U' ') ++indent;
    // An indentation above 36 is given up, as continuation lines would have less than half the
    // width left. The limit also lets the loop end: each round removes more than `indent`
    // characters and puts `indent` back.
    if (indent > kBannerColumns / 2) indent = 0;
    while (rest.size() > static_cast<size_t>(kBannerColumns)) {
      // Index 72 exists because the line is longer than that. Starting there lets a word that ends
      // in column 72 stay whole when a blank follows it.
      size_t cut = kBannerColumns;
      while (cut > indent && rest[cut] != U' ') --cut;
      Line head;
      // Blanks of the indentation are no place to break. An unindented word of 100 characters is
      // split into 72 and 28.
      if (cut <= indent) {
        head = rest.substr(0, kBannerColumns);
        rest.erase(0, kBannerColumns);
      } else {
        head = rest.substr(0, cut);
        while (!head.empty() && head.back() == U' ') head.pop_back();
        size_t next = cut;
        while (next < rest.size() && rest[next] == U' ') ++next;
        rest.erase(0, next);
      }
      out.push_back(head);
      // Done before the loop tests the length again, so the indentation counts towards the 72
      // columns.
      rest.insert(0, indent, U' ');
    }
    out.push_back(rest);
  }
  return out;
}

// The framed box as code points: joining line, then the framed lines.
Line framed_box(const std::vector<Line>& lines) {
  // Empty text gives no box at all, not an empty frame.
  if (lines.empty()) return {};
  Line box;
  box += kFrameJoinLeft;
  box.append(kBannerColumns, kFrameDouble);
  box += kFrameJoinRight;
  box += U'\n';
  for (const Line& line : wrap_lines(lines)) {
    box += kFrameSide;
    box += line;
    // wrap_lines() keeps lines within 72, so this can't go below zero. A line of 10 gets 62
    // blanks, and each framed line takes 75 code points with its newline.
    box.append(kBannerColumns - line.size(), U' ');
    box += kFrameSide;
    box += U'\n';
  }
  return box;
}

}  // namespace

std::string frame_banner_utf8(const std::string& text) {
  std::string out;
  for (char32_t c : framed_box(banner_lines(text, "banner"))) append_utf8(out, c);
  return out;
}

std::string frame_banner(const std::string& text, const std::string& source_name) {
  const Line box = framed_box(banner_lines(text, source_name));
  std::string out;
  // Counts lines of the box, with the joining line as 1, so the first line of text is reported as
  // 2. Wrapping can move later ones further from their source line.
  size_t line_number = 1;
  for (char32_t c : box) {
    const int byte = cp437_byte(c);
    if (byte < 0) {
      std::string bad;
      append_utf8(bad, c);
      throw ArchiveError("banner " + quoted(source_name) + ": the character \"" + bad +
                         "\" has no CP437 form (framed line " + std::to_string(line_number) + ")");
    }
    if (c == U'\n') ++line_number;
    out += static_cast<char>(byte);
  }
  // The limit applies to the framed size: three unwrapped lines take 4 * 75 = 300 bytes, however
  // short they are.
  if (out.size() > kMaxBannerLength) {
    throw ArchiveError("banner " + quoted(source_name) + " is too long: framed it takes " +
                       std::to_string(out.size()) + " bytes, at most " +
                       std::to_string(kMaxBannerLength) + " fit");
  }
  return out;
}

}  // namespace kx7
