// JSON text for the tool's --json documents: strings escaped as JSON needs
// them, and members written one to a line.
#pragma once

#include <cstdint>
#include <string>

namespace kx7 {

// "text" with quotes, backslashes and control characters escaped; the text
// is UTF-8 (bytes that are not are written as U+FFFD).
std::string json_string(const std::string& utf8);
void append_json_string(std::string& out, const std::string& utf8);

// An object built field by field: {"a": 1, "b": "x"}.
class JsonObject {
 public:
  JsonObject& field(const char* name, const std::string& json_value);
  JsonObject& text(const char* name, const std::string& utf8);
  JsonObject& number(const char* name, int64_t value) { return field(name, std::to_string(value)); }
  JsonObject& boolean(const char* name, bool value) {
    return field(name, value ? "true" : "false");
  }
  std::string str() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

}  // namespace kx7
