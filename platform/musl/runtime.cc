// The few runtime symbols the compiler may still refer to when the
// self-extractor is linked against musl without the C++ runtime library.
// The self-extractor never allocates with `new`; these exist because the
// compiler emits references to them (abstract classes' vtables, deleting
// destructors of classes with virtual destructors).
#include <cstddef>
#include <cstdlib>

extern "C" void __cxa_pure_virtual() { std::abort(); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

// libtomcrypt's report of a bad argument (none of its calls here has one)
// would bring fprintf; this one only ends the program.
extern "C" void crypt_argchk(const char*, const char*, int) { std::abort(); }
