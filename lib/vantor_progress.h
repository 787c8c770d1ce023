// An optional observer of long work (the programs show it on a terminal).
#pragma once

#include <cstdint>

namespace vantor {

// What a run is busy with; the observer names it.
enum ProgressPhase { PROGRESS_READING = 0, PROGRESS_PAIRS = 1, PROGRESS_WRITING = 2 };

// Called with the phase, the work done in it so far and its total; null
// means nobody listens. Call it from one thread at a time (the thread that
// drives the phase), never from several workers at once.
typedef void (*ProgressFn)(int phase, uint64_t done, uint64_t total);
extern ProgressFn progressHook;

inline void ReportProgress(int phase, uint64_t done, uint64_t total) {
  if (progressHook != nullptr) progressHook(phase, done, total);
}

// Pairs scored so far.
inline void ReportProgress(uint64_t done, uint64_t total) {
  ReportProgress(PROGRESS_PAIRS, done, total);
}

}  // namespace vantor
