// How much more memory this process can have, so that a run that cannot
// fit ends at once with a message instead of paging the machine to a halt
// or being killed by the kernel.
#pragma once

#include <cstdint>

namespace vantor {

// The least of: the kernel's estimate of available memory (MemAvailable),
// what the process's cgroup still allows (memory.max less memory.current),
// and what the address-space limit (RLIMIT_AS) leaves of the current size.
// UINT64_MAX where none of them can be read.
uint64_t SystemMemoryLeft();

// Where MemoryLeft looks: SystemMemoryLeft, or a test's own view of the machine.
typedef uint64_t (*MemoryLeftFn)();
extern MemoryLeftFn memoryLeftSource;

inline uint64_t MemoryLeft() { return memoryLeftSource(); }

// Where a pool looks before it starts threads: SystemMemoryLeft, or a test's.
extern MemoryLeftFn threadMemoryLeftSource;

// Throws std::bad_alloc when `bytes` more would not fit in MemoryLeft().
void NeedMemory(uint64_t bytes);

}  // namespace vantor
