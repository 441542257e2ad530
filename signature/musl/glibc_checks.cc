// Debian builds nettle for glibc: its start-up code (the choice of
// functions for the processor) refers to glibc's checked fprintf, for
// output that only NETTLE_FAT_VERBOSE asks for. The signed image, linked
// against musl, answers that with nothing rather than carry a printf.
#include <cstdio>

extern "C" int __fprintf_chk(FILE*, int, const char*, ...) { return 0; }
