// The self-extractor's program image, built with the tool and embedded in it.
#pragma once

#include <string_view>

namespace kx7 {

std::string_view embedded_stub_image();

}  // namespace kx7
