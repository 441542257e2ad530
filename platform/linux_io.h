// Console output as the Linux platform writes it: at once, retried over
// EINTR and partial writes.
#pragma once

#include <cstddef>

namespace kx7 {

void write_all(int fd, const char* bytes, size_t n);
void write_all(int fd, const char* text);

}  // namespace kx7
