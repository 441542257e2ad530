/*
 * Hands out the DOS program built into the tool, and tells from a file's first bytes which kind of
 * program it is. The image's length is the distance between two assembler labels; a build without
 * it gives an empty view, which callers must test for.
 */
#include "tools/dos_image.h"

#include <cstddef>
#include <cstdio>

#if defined(KX7_DOS_IMAGE_FILE)
// Pulled in by the assembler, byte for byte, as tools/stub_image.cc does
// with the Linux image.
asm(".pushsection .rodata.kx7_dos_image,\"a\"\n"
    ".balign 16\n"
    ".globl kx7_dos_image_begin\n"
    ".hidden kx7_dos_image_begin\n"
    "kx7_dos_image_begin:\n"
    ".incbin \"" KX7_DOS_IMAGE_FILE
    "\"\n"
    ".globl kx7_dos_image_end\n"
    ".hidden kx7_dos_image_end\n"
    "kx7_dos_image_end:\n"
    ".popsection\n");

extern "C" const char kx7_dos_image_begin[];
extern "C" const char kx7_dos_image_end[];
#endif

namespace kx7 {

std::string_view embedded_dos_image() {
#if defined(KX7_DOS_IMAGE_FILE)
  return std::string_view(kx7_dos_image_begin,
                          static_cast<size_t>(kx7_dos_image_end - kx7_dos_image_begin));
#else
  return {};
#endif
}

bool is_dos_image(std::string_view image) {
  return image.size() >= 2 && image.substr(0, 2) == "MZ";
}

std::string read_image_kind(const std::string& path) {
  char start[4] = {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "unknown";
  // A short file gives fewer bytes, and the view covers only those, so the zero padding is not
  // compared.
  const size_t n = std::fread(start, 1, sizeof start, file);
  std::fclose(file);
  const std::string_view image(start, n);
  if (is_dos_image(image)) return "DOS (MZ .EXE)";
  // An octal escape ends after three digits, so the E stays a letter.
  if (image == "\177ELF") return "Linux (ELF)";
  return "unknown";
}

}  // namespace kx7
