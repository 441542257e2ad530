// The few runtime symbols the compiler may still refer to when the
// self-extractor is linked against musl without the C++ runtime library.
// The self-extractor never allocates with `new`; these exist because the
// compiler emits references to them (abstract classes' vtables, deleting
// destructors of classes with virtual destructors).
#include <string.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" void __cxa_pure_virtual() { std::abort(); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

// Debian's static libraries are built against glibc with its checked
// string functions; musl has the plain ones.
extern "C" void* __memcpy_chk(void* to, const void* from, std::size_t n, std::size_t) {
  return std::memcpy(to, from, n);
}
extern "C" void __explicit_bzero_chk(void* to, std::size_t n, std::size_t) {
  explicit_bzero(to, n);
}
