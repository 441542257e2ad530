/*
 * Escapes UTF-8 text into JSON strings and joins named values into objects, each time by appending
 * to one growing string.
 */
#include "tools/json_text.h"

#include <cstdio>

#include "writer/writer_text.h"

namespace kx7 {

void append_json_string(std::string& out, const std::string& utf8) {
  out += '"';
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char byte = static_cast<unsigned char>(utf8[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      out += static_cast<char>(byte);  // the common case, as it is
      ++i;
      continue;
    }
    const size_t start = i;
    // Moves `i` past the character it reads, which is what advances the loop here. The bytes from
    // `start` to `i` are then that whole character, copied unchanged when it needs no escape.
    const char32_t c = next_utf8(utf8, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      out += escaped;
    } else if (c == kNotUtf8) {
      out += "\\uFFFD";
    } else {
      out.append(utf8, start, i - start);
    }
  }
  out += '"';
}

std::string json_string(const std::string& utf8) {
  std::string out;
  append_json_string(out, utf8);
  return out;
}

JsonObject& JsonObject::field(const char* name, const std::string& json_value) {
  if (!body_.empty()) body_ += ", ";
  // Field names are this program's own: plain ASCII, nothing to escape.
  body_ += '"';
  body_ += name;
  body_ += "\": ";
  body_ += json_value;
  return *this;
}

JsonObject& JsonObject::text(const char* name, const std::string& utf8) {
  // The empty value makes field() write just the separator, name and colon; the string is then
  // escaped straight into the body.
  field(name, "");
  append_json_string(body_, utf8);
  return *this;
}

}  // namespace kx7
