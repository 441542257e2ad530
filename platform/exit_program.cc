/*
 * Ends the program by passing the exit code to end_program.
 */
#include "common/fatal.h"
#include "platform/platform.h"

namespace kx7 {

void exit_program(int code) { end_program(code); }

}  // namespace kx7
