/*
 * Scans a program image for the extractor's version prefix and returns the text behind it,
 * provided that text has a version's shape and a newline ends it; for a file, the image's bytes
 * are loaded first and go through the same scan.
 */
#include "tools/image_version.h"

#include <cstdio>
#include <memory>

#include "common/version.h"

namespace kx7 {
namespace {

// A version is a short run of digits, letters, '.', '-' and '+'.
constexpr size_t kMaxVersionLength = 32;

bool version_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '-' || c == '+';
}

}  // namespace

std::string find_image_version(std::string_view image) {
  const std::string_view prefix = kSfxVersionPrefix;
  for (size_t at = image.find(prefix); at != std::string_view::npos;
       at = image.find(prefix, at + 1)) {
    const size_t start = at + prefix.size();
    size_t end = start;
    // The run may grow to 33 characters, one past the limit, so that a text too long is seen as
    // such and refused below instead of being cut to 32.
    while (end < image.size() && end - start <= kMaxVersionLength &&
           version_character(image[end])) {
      ++end;
    }
    if (end > start && end - start <= kMaxVersionLength && end < image.size() &&
        image[end] == '\n') {
      return std::string(image.substr(start, end - start));
    }
  }
  return "";
}

std::string read_image_version(const std::string& path, uint32_t image_size) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             std::fclose);
  if (!file) return "";
  std::string image(image_size, '\0');
  image.resize(std::fread(image.data(), 1, image.size(), file.get()));
  return find_image_version(image);
}

}  // namespace kx7
