// The self-extractor's program images, built with the tool and embedded in
// it: the plain one, and the one with the signature check built in.
#pragma once

#include <string_view>

namespace kx7 {

std::string_view embedded_stub_image();
std::string_view embedded_signed_stub_image();

}  // namespace kx7
