// How many processors the program may use, for the work it spreads over
// threads.
#pragma once

namespace kx7 {

// The processors in this process's affinity mask (which taskset or a
// container narrows), not the machine's count; at least 1.
unsigned usable_processors();

}  // namespace kx7
