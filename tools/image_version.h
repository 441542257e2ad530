// Which version of the self-extractor an archive carries: its program image
// holds the extractor's --version line as one string, found by its prefix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx7 {

// The version that the --version line in `image` names; empty when there is
// none (an image given with --stub, or one made before the line).
std::string find_image_version(std::string_view image);

// The same for the first `image_size` bytes of the file at `path` (the part
// before the archive's header); empty also when they cannot be read.
std::string read_image_version(const std::string& path, uint32_t image_size);

}  // namespace kx7
