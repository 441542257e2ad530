// Shared pieces of the fuzz targets: catching the program's ending, and a
// check that stops the run loudly when a property is broken.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"

namespace kx7::fuzz {

// A broken property: print it and abort, which libFuzzer and the replay
// driver both report as a finding with the input that caused it.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

inline void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

// How a guarded run ended.
struct Ending {
  bool ended = false;  // the program's end handler was called
  EndKind kind = EndKind::exit;
  int code = 0;
  const char* message = "";
};

namespace detail {
inline std::jmp_buf* g_jump = nullptr;
// Outside any frame, so that it survives the jump with its value.
inline Ending g_ending;

inline void catch_ending(EndKind kind, int code, const char* message) {
  if (g_jump == nullptr) fail("program ended outside a guarded run");
  g_ending.ended = true;
  g_ending.kind = kind;
  g_ending.code = code;
  g_ending.message = message != nullptr ? message : "";
  std::longjmp(*g_jump, 1);
}
}  // namespace detail

// Runs body(); an ending of the program (FatalError, checked_alloc,
// exit_program) comes back as the result instead of ending the process.
// Whatever body keeps across the jump must live outside its frame: objects
// in that frame are abandoned without destructors.
template <typename Body>
Ending guarded(Body&& body) {
  std::jmp_buf jump;
  detail::g_jump = &jump;
  detail::g_ending = Ending{};
  set_end_handler(detail::catch_ending);
  if (setjmp(jump) == 0) body();
  set_end_handler(nullptr);
  detail::g_jump = nullptr;
  return detail::g_ending;
}

}  // namespace kx7::fuzz
