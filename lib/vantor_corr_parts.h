// What the tiled pool (vantor_corr_pool.cpp) and cecalc's one-row pool
// share: locks that release themselves, the pool's own memory (with the
// method's transform and every worker's sink parts) and the computing of
// one tile. Internal to the engine and its two pools.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "vantor_corr_layout.h"
#include "vantor_corr_pool.h"

namespace vantor {

// Thread creation, replaceable so that tests can make it fail.
typedef int (*ThreadCreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
extern ThreadCreateFn corrThreadCreate;

// A POSIX mutex held while it lives, unless let go meanwhile.
class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
  ~MutexLock() {
    if (held_) pthread_mutex_unlock(&mutex_);
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  void Unlock() {
    held_ = false;
    pthread_mutex_unlock(&mutex_);
  }
  void Lock() {
    pthread_mutex_lock(&mutex_);
    held_ = true;
  }
  // a wait on `cond`, the mutex held before and after
  void Wait(pthread_cond_t& cond) { pthread_cond_wait(&cond, &mutex_); }

 private:
  pthread_mutex_t& mutex_;
  bool held_ = true;
};

// A POSIX mutex and a condition that exist while their owner does.
struct PoolMutex {
  pthread_mutex_t mutex;
  PoolMutex() { pthread_mutex_init(&mutex, nullptr); }
  ~PoolMutex() { pthread_mutex_destroy(&mutex); }
  PoolMutex(const PoolMutex&) = delete;
  PoolMutex& operator=(const PoolMutex&) = delete;
};
struct PoolCondition {
  pthread_cond_t cond;
  PoolCondition() { pthread_cond_init(&cond, nullptr); }
  ~PoolCondition() { pthread_cond_destroy(&cond); }
  PoolCondition(const PoolCondition&) = delete;
  PoolCondition& operator=(const PoolCondition&) = delete;
};

inline bool CorrStopped(const CorrRun& run) {
  return run.stop != nullptr && run.stop->load(std::memory_order_relaxed);
}

// The workers of a run: min(threads, n), and 1 where threads is 0 but a row
// exists (no worker would ever report otherwise).
inline uint64_t CorrWorkers(const CorrRun& run) {
  const uint64_t T = run.threads < run.n ? run.threads : run.n;
  return T == 0 && run.n > 0 ? 1 : T;
}

// What a pool allocates for itself, all of it taken before any worker
// starts (running out of it ends the call with nothing running) and
// released on every way out.
struct CorrPoolMemory {
  uint64_t T = 0;
  std::unique_ptr<pthread_t[]> handles;
  std::unique_ptr<bool[]> started;
  CorrRun run;  // as the pool computes it: the method's genes, the width in use
  CorrLayout* layout = nullptr;  // null: the method's per-pair function for every pair
  std::vector<CorrScratch*> scratch;                               // per worker (fast path)
  std::vector<std::vector<std::unique_ptr<CorrTileSink>>> parts;  // per worker, per sink

  // For `workers` workers, the layout of `width` lanes (0: none); false when
  // the run was stopped while its genes were transformed.
  bool Take(uint64_t workers, const CorrRun& asked, unsigned width, const CorrSinks& sinks);
  CorrPoolMemory() = default;
  ~CorrPoolMemory();
  CorrPoolMemory(const CorrPoolMemory&) = delete;
  CorrPoolMemory& operator=(const CorrPoolMemory&) = delete;

 private:
  std::vector<DValue> methodValues_;
  std::vector<Gene> methodGenes_;
};

// Rows r0 .. r1-1 on `worker`: each sink part started, given every pair of
// the tile, finished. Throws what a part throws (std::bad_alloc).
void RunCorrTile(const CorrPoolMemory& memory, uint64_t worker, uint64_t r0, uint64_t r1);
// The worker's parts are told that it takes no further tile.
void CorrWorkerDone(const CorrPoolMemory& memory, uint64_t worker);

// What both dispatchers keep of their workers, whose items (tiles or rows)
// they hand out: how many were used and are running, the first items of
// those that did not start (handed out before any other), and whether the
// run ran out of memory, after which no further item goes out.
template <class Item>
class CorrDispatchBase {
 public:
  bool Running() const { return running_ > 0; }
  bool Failed() const { return failed_; }

  void Join(const CorrPoolMemory& memory) const {
    for (uint64_t i = 0; i < used_; ++i)
      if (memory.started[i]) pthread_join(memory.handles[i], nullptr);
  }

 protected:
  // Worker used_ has its first item: running, or the item kept for later.
  void Started(bool started, const Item& first) {
    if (started)
      ++running_;
    else
      pending_.push_back(first);
  }

  bool Pending(Item& item) {
    if (pending_.empty()) return false;
    item = pending_.front();
    pending_.pop_front();
    return true;
  }

  // No worker started: compute(item) on the calling thread for every item
  // that next(item) gives.
  template <class NextFn, class ComputeFn>
  void RunAll(NextFn next, ComputeFn compute) {
    try {
      for (Item item; !failed_ && used_ > 0 && next(item);) compute(item);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }

  std::deque<Item> pending_;
  bool failed_ = false;
  uint64_t used_ = 0, running_ = 0;
};

}  // namespace vantor
