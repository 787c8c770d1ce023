// Work spread over threads: the calling thread and up to threads-1 helpers
// run the same body; a helper that cannot be started leaves its share to
// the others, so the work is done with any number of threads that start.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

namespace vantor {

// Runs body(worker) on `threads` threads at most (at least the calling
// thread, worker 0) and returns when every one has returned. The bodies
// share their work through the caller's own counters (see NextIndex). A
// body that runs out of memory ends its own share only; once every thread
// is back, std::bad_alloc is thrown on the calling thread, so that no
// thread is left using the caller's frame.
template <class Body>
void RunOnThreads(uint32_t threads, Body& body) {
  struct Start {
    Body* body;
    uint32_t worker;
    std::atomic<bool>* outOfMemory;
    static void* Run(void* arg) {
      Start* s = static_cast<Start*>(arg);
      try {
        (*s->body)(s->worker);
      } catch (const std::bad_alloc&) {
        s->outOfMemory->store(true, std::memory_order_relaxed);
      }
      return nullptr;
    }
  };
  const uint32_t helpers = threads > 1 ? threads - 1 : 0;
  std::unique_ptr<pthread_t[]> handles(new pthread_t[helpers > 0 ? helpers : 1]);
  std::unique_ptr<Start[]> starts(new Start[helpers > 0 ? helpers : 1]);
  std::unique_ptr<bool[]> started(new bool[helpers > 0 ? helpers : 1]);
  std::atomic<bool> outOfMemory(false);
  for (uint32_t h = 0; h < helpers; ++h) {
    starts[h].body = &body;
    starts[h].worker = h + 1;
    starts[h].outOfMemory = &outOfMemory;
    started[h] = pthread_create(&handles[h], nullptr, Start::Run, &starts[h]) == 0;
  }
  try {
    body(0);
  } catch (const std::bad_alloc&) {
    outOfMemory.store(true, std::memory_order_relaxed);
  }
  for (uint32_t h = 0; h < helpers; ++h)
    if (started[h]) pthread_join(handles[h], nullptr);
  if (outOfMemory.load(std::memory_order_relaxed)) throw std::bad_alloc();
}

// The threads for `items` pieces of work: `threads` (0 means 1), never more
// than the items, and at least 1 however few there are.
inline uint32_t PoolSize(uint32_t threads, uint64_t items) {
  const uint32_t wanted = threads == 0 ? 1 : threads;
  if (wanted <= items) return wanted;
  return items > 0 ? static_cast<uint32_t>(items) : 1;
}

// Hands out the indices 0 .. count-1, each once, to whichever thread asks;
// false when none is left.
inline bool NextIndex(std::atomic<uint64_t>& next, uint64_t count, uint64_t& index) {
  index = next.fetch_add(1, std::memory_order_relaxed);
  return index < count;
}

}  // namespace vantor
