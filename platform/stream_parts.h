// What decoding one stream on several threads asks of the host: reads at
// a given offset of a file, each thread through a handle of its own (the
// processor count is usable_processors, platform/processors.h).
#pragma once

#include <cstdint>

namespace kx7 {

// A file opened read-only by host path: its handle, or -1.
int open_part_file(const char* host_path);
void close_part_file(int handle);

// Up to n bytes from `offset` on: the count, 0 at the end of the file, -1
// on an error (error_number then holds its number).
int32_t read_part_file(int handle, uint8_t* buffer, uint32_t n, uint64_t offset, int& error_number);

}  // namespace kx7
