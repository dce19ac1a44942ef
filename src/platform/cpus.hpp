// How many processors the process may run on, for sizing helper threads.
#pragma once

namespace ulno::platform {

// The number of processors in the calling thread's affinity mask
// (sched_getaffinity): 2 under `taskset -c 0,1` on an 8-processor machine,
// where std::thread::hardware_concurrency() still says 8. Falls back to
// hardware_concurrency() when the mask cannot be read; never less than 1.
unsigned usable_cpus() noexcept;

}  // namespace ulno::platform
