// Work spread over threads when a body runs out of memory.
#include <gtest/gtest.h>

#include <atomic>
#include <new>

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
