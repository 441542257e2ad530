/*
 * Asks the kernel for the calling thread's affinity mask and counts its processors, answering 1
 * when the query fails.
 */
#include "platform/processors.h"

#include <sched.h>

namespace kx7 {

unsigned usable_processors() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  const int count = CPU_COUNT(&cpus);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace kx7
