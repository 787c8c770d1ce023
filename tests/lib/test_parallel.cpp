// Work spread over threads: out of memory in a body, and how threads start.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <new>

#include "vantor_memory.h"
#include "vantor_parallel.h"

namespace {

// Any thread's body that runs out of memory ends its own share only; the
// call throws on the calling thread once every thread is back, so no
// thread outlives the caller's frame.
TEST(RunOnThreadsTest, OutOfMemoryInAnyBodyThrowsOnceAllAreBack) {
  for (uint32_t failing : {0u, 1u, 3u}) {
    std::atomic<int> finished(0);
    auto body = [&](uint32_t worker) {
      if (worker == failing) throw std::bad_alloc();
      finished.fetch_add(1);
    };
    EXPECT_THROW(vantor::RunOnThreads(4, body), std::bad_alloc) << "worker " << failing;
    EXPECT_EQ(3, finished.load()) << "worker " << failing;
  }
  std::atomic<int> finished(0);
  auto body = [&](uint32_t) { finished.fetch_add(1); };
  vantor::RunOnThreads(4, body);
  EXPECT_EQ(4, finished.load());
}

}  // namespace

namespace {

using vantor::kThreadSlackBytes;
using vantor::kThreadStackBytes;

uint64_t g_threadMemory = 0;
uint64_t ThreadMemory() { return g_threadMemory; }

// The memory that pools look at before they start threads, for one scope.
class ThreadMemoryIs {
 public:
  explicit ThreadMemoryIs(uint64_t bytes) : saved_(vantor::threadMemoryLeftSource) {
    g_threadMemory = bytes;
    vantor::threadMemoryLeftSource = ThreadMemory;
  }
  ~ThreadMemoryIs() { vantor::threadMemoryLeftSource = saved_; }

 private:
  vantor::MemoryLeftFn saved_;
};

// No more helpers start than half the memory left holds at a thread's
// stack and slack each, down to none (the calling thread alone); the work
// is done whole however many start.
TEST(RunOnThreadsTest, StartsNoMoreHelpersThanTheMemoryHolds) {
  const uint64_t thread = kThreadStackBytes + kThreadSlackBytes;
  const struct {
    uint64_t left;
    uint32_t most;  // threads that may run, the calling one included
  } cases[] = {{0, 1}, {2 * thread - 1, 1}, {2 * thread, 2}, {6 * thread, 4}, {UINT64_MAX, 16}};
  for (const auto& c : cases) {
    ThreadMemoryIs left(c.left);
    std::atomic<uint64_t> next(0), done(0);
    std::atomic<uint32_t> ran[16] = {};
    auto body = [&](uint32_t worker) {
      for (uint64_t i; vantor::NextIndex(next, 1000, i);) {
        ran[worker].store(1);
        done.fetch_add(1);
        if (worker != 0) sched_yield();  // let the calling thread take some
      }
      ran[worker].store(1);
    };
    vantor::RunOnThreads(16, body);
    uint32_t threads = 0;
    for (auto& r : ran) threads += r.load();
    EXPECT_EQ(1000u, done.load()) << "left " << c.left;
    EXPECT_EQ(c.most, threads) << "left " << c.left;
  }
}

int g_created = 0;
int CountedCreate(pthread_t* handle, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  const int error = pthread_create(handle, attr, start, arg);
  if (error == 0) ++g_created;
  return error;
}

struct Seen {
  int created = -1;      // threads created when this one began its work
  size_t stack = 0;      // its stack's size
};

void* RecordStart(void* arg) {
  Seen& seen = *static_cast<Seen*>(arg);
  seen.created = g_created;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &seen.stack);
    pthread_attr_destroy(&attr);
  }
  return nullptr;
}

// Threads begin their work only once all of them are started (so none can
// take the memory another's start needs), and on small stacks.
TEST(ThreadStartsTest, ThreadsWaitForEachOtherAndHaveSmallStacks) {
  ThreadMemoryIs left(UINT64_MAX);
  const int count = 6;
  g_created = 0;
  Seen seen[count];
  pthread_t handles[count];
  {
    vantor::ThreadStarts starts(count);
    for (int t = 0; t < count; ++t)
      ASSERT_TRUE(starts.Start(&handles[t], RecordStart, &seen[t], CountedCreate));
    starts.Open();
    for (pthread_t h : handles) pthread_join(h, nullptr);
  }
  for (const Seen& s : seen) {
    EXPECT_EQ(count, s.created);
    EXPECT_GE(s.stack, kThreadStackBytes);
    EXPECT_LT(s.stack, 2 * kThreadStackBytes);
  }
}

}  // namespace
