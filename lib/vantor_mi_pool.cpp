// The mutual-information matrix on several threads. Row i writes only
// MI[i][i], MI[i][j] and MI[j][i] for j > i, so rows handed to different
// threads touch disjoint cells and need no locks; the table and the row
// state are only read. Rows go out one at a time in ascending order, so the
// longest come first and the short ones even out the end.
#undef NDEBUG  // preconditions are part of the library's behaviour
#include <atomic>
#include <cassert>
#include <new>

#include "vantor_libadvdata.h"
#include "vantor_parallel.h"
#include "vantor_progress.h"

namespace vantor {

void CalcMIMatrixThreaded(UValue threads, const Gene* gs, const UValue& sz,
                          const DValue& threshold, CValue** MI) {
  assert(sz > 0);
  assert(__null != gs);
  assert(__null != MI);
  assert(__null != *MI);
  const UValue rows = sz - 1;
  const UValue pool = PoolSize(threads, rows);
  MIRowState* state = NewMIRowState(gs, sz, threshold, pool);
  const uint64_t totalPairs = MIPairsDone(sz, 0);
  std::atomic<uint64_t> next(0);
  std::atomic<uint64_t> pairsDone(0);  // only for the progress line
  std::atomic<bool> outOfMemory(false);
  auto body = [&](uint32_t worker) {
    MIRowCache* cache = nullptr;  // on the first row: a helper left without rows costs nothing
    uint64_t i;
    while (!outOfMemory.load(std::memory_order_relaxed) && NextIndex(next, rows, i)) {
      if (cache == nullptr) {
        try {
          cache = NewMIRowCache(state);
        } catch (const std::bad_alloc&) {
          outOfMemory = true;  // reported to the caller once every thread is back
          break;
        }
      }
      CalcMIRow(state, static_cast<UValue>(i), MI, cache);
      const uint64_t pairs = rows - i;
      const uint64_t done = pairsDone.fetch_add(pairs, std::memory_order_relaxed) + pairs;
      if (worker == 0) ReportProgress(PROGRESS_PAIRS, done, totalPairs);
    }
    FreeMIRowCache(cache);
  };
  RunOnThreads(pool, body);
  FreeMIRowState(state);
  if (outOfMemory) throw std::bad_alloc();
}

}  // namespace vantor
