#include "tools/stub_image.h"

// The image file is named by the build (KX7_STUB_IMAGE_FILE) and pulled in
// by the assembler, byte for byte.
asm(".pushsection .rodata.kx7_stub_image,\"a\"\n"
    ".balign 16\n"
    ".globl kx7_stub_image_begin\n"
    ".hidden kx7_stub_image_begin\n"
    "kx7_stub_image_begin:\n"
    ".incbin \"" KX7_STUB_IMAGE_FILE
    "\"\n"
    ".globl kx7_stub_image_end\n"
    ".hidden kx7_stub_image_end\n"
    "kx7_stub_image_end:\n"
    ".popsection\n");

extern "C" const char kx7_stub_image_begin[];
extern "C" const char kx7_stub_image_end[];

namespace kx7 {

std::string_view embedded_stub_image() {
  return std::string_view(kx7_stub_image_begin,
                          static_cast<size_t>(kx7_stub_image_end - kx7_stub_image_begin));
}

}  // namespace kx7
