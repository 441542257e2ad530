/*
 * Embeds two program image files in the tool's read-only data and hands them out as string views.
 * Each KX7_EMBED puts a begin and an end label around the file's bytes, and the accessors subtract
 * the two to get the length. The views point at static data, so they stay valid for the whole run
 * and nobody frees them.
 */
#include "tools/stub_image.h"

// The image files are named by the build (KX7_STUB_IMAGE_FILE,
// KX7_SIGNED_STUB_IMAGE_FILE) and pulled in by the assembler, byte for byte.
#define KX7_EMBED(name, file)     \
  ".pushsection .rodata." name    \
  ",\"a\"\n"                      \
  ".balign 16\n"                  \
  ".globl " name                  \
  "_begin\n"                      \
  ".hidden " name "_begin\n" name \
  "_begin:\n"                     \
  ".incbin \"" file               \
  "\"\n"                          \
  ".globl " name                  \
  "_end\n"                        \
  ".hidden " name "_end\n" name   \
  "_end:\n"                       \
  ".popsection\n"

asm(KX7_EMBED("kx7_stub_image", KX7_STUB_IMAGE_FILE));
asm(KX7_EMBED("kx7_signed_stub_image", KX7_SIGNED_STUB_IMAGE_FILE));

// Declared as arrays so that each name is the label's address itself; a pointer would load its
// value from the image's first bytes.
extern "C" const char kx7_stub_image_begin[];
extern "C" const char kx7_stub_image_end[];
extern "C" const char kx7_signed_stub_image_begin[];
extern "C" const char kx7_signed_stub_image_end[];

namespace kx7 {

std::string_view embedded_stub_image() {
  return std::string_view(kx7_stub_image_begin,
                          static_cast<size_t>(kx7_stub_image_end - kx7_stub_image_begin));
}

std::string_view embedded_signed_stub_image() {
  return std::string_view(
      kx7_signed_stub_image_begin,
      static_cast<size_t>(kx7_signed_stub_image_end - kx7_signed_stub_image_begin));
}

}  // namespace kx7
