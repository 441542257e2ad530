// The one way the program ends early, and the one way it obtains memory.
//
// Every unrecoverable condition ends the program at once through
// FatalError, checked_alloc or exit_program; nothing is rolled back. The
// actual ending is delegated to an EndHandler so that a test, a fuzz
// harness or the archive tool can intercept it. The platform layer installs
// the default handler (write the text, restore the terminal, exit).
#pragma once

#include <cstddef>

namespace kx7 {

enum class EndKind {
  fatal_error,    // "\nFATAL ERROR: " message "\n" on standard error
  out_of_memory,  // "Internal error\n\n" on standard output, exit code 1
  exit,           // plain exit with the code (Quit answers, usage, Escape)
};

// Must not return: it exits, longjmps or otherwise leaves. If it does
// return, the program aborts.
using EndHandler = void (*)(EndKind kind, int code, const char* message);

// Installs `handler` and returns the previous one (nullptr when none).
EndHandler set_end_handler(EndHandler handler);

// An ending met on a worker thread: handled there, ahead of the
// process-wide handler, with the context given. Installed per thread;
// nullptr removes it.
using ThreadEndHandler = void (*)(void* context, EndKind kind, int code, const char* message);
void set_thread_end_handler(ThreadEndHandler handler, void* context);

// Ends the program as an ending of this kind would: lets an ending carried
// over from a worker thread happen on this one.
[[noreturn]] void end_as(EndKind kind, int code, const char* message);

[[noreturn]] void FatalError(int code, const char* message);

// Ends the program with `code` after everything written so far is out.
[[noreturn]] void exit_program(int code);

// Never returns nullptr: failure ends the program with "Internal error".
void* checked_alloc(std::size_t size);
void checked_free(void* block);

}  // namespace kx7
