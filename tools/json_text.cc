#include "tools/json_text.h"

#include <cstdio>

#include "writer/writer_text.h"

namespace kx7 {

std::string json_string(const std::string& utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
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
  return out + "\"";
}

JsonObject& JsonObject::field(const char* name, const std::string& json_value) {
  if (!body_.empty()) body_ += ", ";
  body_ += json_string(name) + ": " + json_value;
  return *this;
}

}  // namespace kx7
