// An optional observer of long computations (the programs show it on a terminal).
#pragma once

#include <cstdint>

namespace vantor {

// Called with the work done so far and the total; null means nobody listens.
typedef void (*ProgressFn)(uint64_t done, uint64_t total);
extern ProgressFn progressHook;

inline void ReportProgress(uint64_t done, uint64_t total) {
  if (progressHook != nullptr) progressHook(done, total);
}

}  // namespace vantor
