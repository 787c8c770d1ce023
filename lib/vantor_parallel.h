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

// A new thread's stack: the bodies need a few tens of KiB at most, and the
// default (the stack limit, often 8 MiB) would make each thread take that
// much address space, which a process under `ulimit -v` may lack.
constexpr uint64_t kThreadStackBytes = uint64_t{1} << 20;

// What a started thread costs beside its stack (thread-local storage and
// the allocator's own bits), reckoned generously.
constexpr uint64_t kThreadSlackBytes = uint64_t{256} << 10;

// Makes the calling thread's share of the C++ runtime's thread-local
// storage exist now. A throw needs it; where the runtime came with a
// library loaded at run time (the Python and R packages), glibc allocates
// it on a thread's first use and ends the process when it cannot, so a
// thread that may throw std::bad_alloc takes it before memory runs short.
void MakeThreadLocals();

// Starts the threads of a pool so that running out of memory on any of
// them is an exception and never an abort: each new thread has a small
// stack, makes its thread-local storage exist and then waits until Open(),
// so that no worker's allocations take what another thread's storage needs;
// and no more threads start than half the memory left holds (at
// kThreadStackBytes + kThreadSlackBytes each). The calling thread, which
// runs a share or hands out the work, gets its storage too. Every thread
// started must be joined before this is destroyed.
class ThreadStarts {
 public:
  typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

  // For `most` threads at most; throws std::bad_alloc, with nothing started.
  explicit ThreadStarts(uint64_t most);
  ~ThreadStarts();
  ThreadStarts(const ThreadStarts&) = delete;
  ThreadStarts& operator=(const ThreadStarts&) = delete;

  // start(arg) on a new thread made by `create` (pthread_create's
  // arguments), once Open() is called; false when it did not start.
  bool Start(pthread_t* handle, void* (*start)(void*), void* arg, CreateFn create = pthread_create);

  // Waits until every thread started is ready, then lets them all run.
  void Open();

 private:
  struct Slot {
    ThreadStarts* starts;
    void* (*start)(void*);
    void* arg;
  };
  static void* Run(void* slot);

  std::unique_ptr<Slot[]> slots_;
  uint64_t room_ = 0;  // the threads that may start
  uint64_t started_ = 0, ready_ = 0;
  bool open_ = false;
  pthread_attr_t attr_;
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
};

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
  ThreadStarts threadStarts(helpers);
  for (uint32_t h = 0; h < helpers; ++h) {
    starts[h].body = &body;
    starts[h].worker = h + 1;
    starts[h].outOfMemory = &outOfMemory;
    started[h] = threadStarts.Start(&handles[h], Start::Run, &starts[h]);
  }
  threadStarts.Open();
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
