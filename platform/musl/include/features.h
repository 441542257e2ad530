// Forwarding header for the musl build of the self-extractor.
//
// The C++ headers come from g++'s own library, which was configured against
// glibc and asks for __GLIBC_PREREQ before any C header is read. musl has no
// such macro; answering "older than any glibc" keeps those headers on their
// plain paths. Everything else is musl's own <features.h>.
#pragma once

#include_next <features.h>

#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
