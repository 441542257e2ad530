// The DOS image of the self-extractor, built with the tool and embedded in
// it when the DOS toolchain was there (cmake/dos_image.cmake).
#pragma once

#include <string>
#include <string_view>

namespace kx7 {

// Empty when this tool was built without it.
std::string_view embedded_dos_image();

// True when `image` is a DOS program (an MZ .EXE) rather than a Linux one.
bool is_dos_image(std::string_view image);

// Which program an archive carries, for kx7 info: "DOS (MZ .EXE)",
// "Linux (ELF)" or "unknown", from the first bytes of the file at `path`.
std::string read_image_kind(const std::string& path);

}  // namespace kx7
