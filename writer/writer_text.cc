/*
 * Converts names between UTF-8 and CP437 and makes them fit to print in messages. next_utf8() is
 * the common step: utf8_to_cp437() and printable() go through a string with it, one character at a
 * time. quoted() and system_error() build on printable().
 */
#include "writer/writer_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"

namespace kx7 {

char32_t next_utf8(const std::string& s, size_t& i) {
  char32_t c;
  const size_t used = decode_utf8(s.data() + i, s.size() - i, &c);
  // A byte that does not decode still counts as one step, so callers' loops always move on and try
  // again at the next byte.
  i += used == 0 ? 1 : used;
  return used == 0 ? kNotUtf8 : c;
}

void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encode_utf8(c, bytes));
}

int cp437_byte(char32_t c) {
  uint8_t code;
  // -1 lies outside 0 to 255, so a valid code of 0 is not taken for a failure.
  return code_point_to_cp437(c, &code) ? code : -1;
}

bool utf8_to_cp437(const std::string& utf8, std::string& cp437, std::string* bad_char) {
  cp437.clear();
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    const char32_t c = next_utf8(utf8, i);
    const int byte = c == kNotUtf8 ? -1 : cp437_byte(c);
    if (byte < 0) {
      // The original bytes of the first character that fails. `cp437` then holds just the part
      // converted before it.
      if (bad_char != nullptr) *bad_char = utf8.substr(start, i - start);
      return false;
    }
    cp437 += static_cast<char>(byte);
  }
  return true;
}

std::string printable(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t c = next_utf8(s, i);
    // Control characters, including U+0080 to U+009F, and bytes that do not decode are written
    // byte by byte in hex: a newline becomes \x0A, and U+0085 becomes \xC2\x85.
    if (c != kNotUtf8 && c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
      out.append(s, start, i - start);
      continue;
    }
    for (size_t k = start; k < i; ++k) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(s[k]));
      out += hex;
    }
  }
  return out;
}

// Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) on the
// temporary that `"\"" + std::string` builds.
std::string quoted(const std::string& path) {
  std::string out(1, '"');
  out += printable(path);
  out += '"';
  return out;
}

std::string system_error(const std::string& what, const std::string& path) {
  // Uses errno as it stands, so call it before anything else can change that.
  return what + " " + quoted(path) + ": " + std::strerror(errno);
}

}  // namespace kx7
