#include "common/fatal.h"

#include <cstdlib>

#include "common/messages.h"

namespace kx7 {
namespace {

// The only process-wide state of the library: the ending has to be
// reachable from any depth without threading a context through every call.
EndHandler g_end_handler = nullptr;

// A worker thread's own handler, which carries its endings over to the
// thread that owns the console.
struct ThreadEnding {
  ThreadEndHandler handler;
  void* context;
};
thread_local ThreadEnding t_thread_ending = {nullptr, nullptr};

[[noreturn]] void end_with(EndKind kind, int code, const char* message) {
  if (t_thread_ending.handler != nullptr) {
    t_thread_ending.handler(t_thread_ending.context, kind, code, message);
  } else if (g_end_handler != nullptr) {
    g_end_handler(kind, code, message);
  }
  std::abort();
}

}  // namespace

EndHandler set_end_handler(EndHandler handler) {
  EndHandler previous = g_end_handler;
  g_end_handler = handler;
  return previous;
}

void set_thread_end_handler(ThreadEndHandler handler, void* context) {
  t_thread_ending = {handler, context};
}

void end_as(EndKind kind, int code, const char* message) { end_with(kind, code, message); }

void FatalError(int code, const char* message) { end_with(EndKind::fatal_error, code, message); }

void exit_program(int code) { end_with(EndKind::exit, code, ""); }

void* checked_alloc(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) end_with(EndKind::out_of_memory, kExitOutOfMemory, kMsgInternalError);
  return block;
}

void checked_free(void* block) { std::free(block); }

}  // namespace kx7
