// The writer's text: host names and banners (UTF-8) into CP437, and the
// messages that name host files.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kx7 {

// Input the writer refuses (a name without CP437 form, a file too large, an
// unreadable file ...). The message names the file concerned.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What next_utf8 gives for a malformed sequence.
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;
// Decodes one UTF-8 character at `i`, advancing it; kNotUtf8 for a
// malformed sequence (then one byte is taken).
char32_t next_utf8(const std::string& s, size_t& i);
void append_utf8(std::string& out, char32_t c);
// The CP437 byte of a code point, or -1.
int cp437_byte(char32_t c);

// UTF-8 text to CP437 bytes. False when a character has no CP437 form or the
// text is not valid UTF-8 (`bad_char` then holds the offending character's
// UTF-8 bytes).
bool utf8_to_cp437(const std::string& utf8, std::string& cp437, std::string* bad_char = nullptr);

// Text shown in messages: printable UTF-8 as is; control characters and
// bytes that are not UTF-8 as \xNN, so that a file name cannot drive the
// terminal.
std::string printable(const std::string& s);
// The path, printable, in double quotes.
std::string quoted(const std::string& path);
// "<what> "<path>": <the system's text for errno>".
std::string system_error(const std::string& what, const std::string& path);

}  // namespace kx7
