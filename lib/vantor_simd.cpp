/*
 * Answers which instruction sets the kernels may use: the CPU's own, detected on the first query
 * and then kept, masked by a process-wide limit that is read afresh each time.
 */
#include "vantor_simd.h"

#include <atomic>

namespace vantor {

namespace {

unsigned Detected() {
  __builtin_cpu_init();  // a first call may come before the runtime's own
  unsigned sets = 0;
  if (__builtin_cpu_supports("popcnt")) sets |= kSimdPopcnt;
  if (__builtin_cpu_supports("avx2")) sets |= kSimdAvx2;
  if (__builtin_cpu_supports("fma")) sets |= kSimdFma;
  if (__builtin_cpu_supports("avx512f")) sets |= kSimdAvx512f;
  if (__builtin_cpu_supports("avx512vpopcntdq")) sets |= kSimdAvx512Vpopcntdq;
  return sets;
}

std::atomic<unsigned> limit(kSimdAll);

}  // namespace

unsigned SimdSets() {
  static const unsigned detected = Detected();
  return detected & limit.load(std::memory_order_relaxed);
}

// Relaxed order is enough, as the limit publishes no other data.
unsigned LimitSimdSets(unsigned sets) { return limit.exchange(sets, std::memory_order_relaxed); }

}  // namespace vantor
