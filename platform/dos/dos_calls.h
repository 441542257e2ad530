// The DOS image's door to DOS: int 21h with the general registers, DS and
// ES (platform/dos/entry.asm), and the conversions between the image's
// offsets and DOS's segment:offset pairs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx7::dos {

struct Registers {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
  uint16_t ds = 0, es = 0;
  uint16_t flags = 0;
};
static_assert(offsetof(Registers, ds) == 24 && offsetof(Registers, flags) == 28);

extern "C" void dos_call(Registers* registers);
// n bytes at segment:offset (outside the image) to `to`.
extern "C" void far_copy(void* to, uint16_t segment, uint16_t offset, uint32_t n);

// The segment the image's offsets count from (CS = DS = ES = SS).
inline uint16_t image_segment() {
  uint16_t segment;
  asm("mov %%cs, %0" : "=r"(segment));
  return segment;
}

inline uint32_t linear_address(const void* p) {
  return (static_cast<uint32_t>(image_segment()) << 4) + reinterpret_cast<uint32_t>(p);
}

// A far pointer to `p` in the form whose offset is below 16, so that up to
// 65,520 bytes from it are reached without crossing its segment.
inline void point_at(const void* p, uint16_t& segment, uint32_t& offset) {
  const uint32_t linear = linear_address(p);
  segment = static_cast<uint16_t>(linear >> 4);
  offset = linear & 15;
}

// The image's offset of a DOS memory block. Offsets wrap modulo 4 GB, so
// a block below the image is reached as well.
inline void* segment_pointer(uint16_t segment) {
  return reinterpret_cast<void*>((static_cast<uint32_t>(segment) - image_segment()) << 4);
}

// int 21h with AH = `function`; true when the carry flag came back clear.
inline bool call(uint8_t function, Registers& r) {
  r.eax = (r.eax & 0xFFFF00FFu) | (static_cast<uint32_t>(function) << 8);
  dos_call(&r);
  return (r.flags & 1) == 0;
}

// The same with DS:DX at `p`.
inline bool call_with(uint8_t function, Registers& r, const void* p) {
  point_at(p, r.ds, r.edx);
  return call(function, r);
}

// Writes all of text to a handle, "\n" as CR LF.
void write_handle(int handle, const char* text, size_t n);
// Ends the program with the exit code (4Ch).
[[noreturn]] void exit_with(int code);

}  // namespace kx7::dos
