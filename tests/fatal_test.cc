/*
 * Checks that ending the program goes through a replaceable handler. The one installed here stores
 * its arguments in globals and leaves by longjmp, so a call that would end the process can be
 * examined from inside it. The death test installs a handler that returns instead, and the process
 * must still die.
 */
#include "common/fatal.h"

#include <gtest/gtest.h>

#include <csetjmp>

#include "common/messages.h"

namespace kx7 {
namespace {

std::jmp_buf g_jump;
EndKind g_kind;
int g_code;
const char* g_message;

void catching_handler(EndKind kind, int code, const char* message) {
  g_kind = kind;
  g_code = code;
  g_message = message;
  std::longjmp(g_jump, 1);
}

TEST(FatalError, InstalledHandlerInterceptsEveryEnding) {
  EndHandler previous = set_end_handler(catching_handler);
  if (setjmp(g_jump) == 0) FatalError(13, kMsgDamaged);
  EXPECT_EQ(g_kind, EndKind::fatal_error);
  EXPECT_EQ(g_code, 13);
  EXPECT_STREQ(g_message, "Self extracting archive is damaged");

  if (setjmp(g_jump) == 0) exit_program(1);
  EXPECT_EQ(g_kind, EndKind::exit);
  EXPECT_EQ(g_code, 1);
  set_end_handler(previous);
}

TEST(FatalError, HandlerThatReturnsStillEndsTheProgram) {
  EXPECT_DEATH(
      {
        set_end_handler([](EndKind, int, const char*) {});
        FatalError(13, kMsgDamaged);
      },
      "");
}

TEST(CheckedAlloc, ImpossibleSizeEndsWithInternalError) {
  EndHandler previous = set_end_handler(catching_handler);
  // Half of the largest size_t, a size an allocator cannot supply.
  if (setjmp(g_jump) == 0) checked_alloc(~static_cast<size_t>(0) / 2);
  EXPECT_EQ(g_kind, EndKind::out_of_memory);
  EXPECT_EQ(g_code, 1);
  EXPECT_STREQ(g_message, "Internal error\n\n");
  set_end_handler(previous);
}

}  // namespace
}  // namespace kx7
