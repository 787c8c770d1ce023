// Shared scalar types and the two special values of the library.
#pragma once

#include <cstdint>

namespace vantor {

typedef uint32_t UValue;  // every count, size and index
typedef float DValue;     // every expression value, statistic and score
typedef int8_t CValue;    // a result-matrix cell

// A double rounded to the nearest DValue, beyond the float range too
// (+-infinity from the rounding midpoint on), which a plain cast leaves undefined.
inline DValue NarrowToDValue(double d) {
  const double kMax = 0x1.fffffep127;  // FLT_MAX
  const double kMid = 0x1.ffffffp127;  // FLT_MAX + half an ulp: rounds to infinity
  if (d >= kMid) return static_cast<DValue>(__builtin_inf());
  if (d <= -kMid) return -static_cast<DValue>(__builtin_inf());
  if (d > kMax) return static_cast<DValue>(kMax);
  if (d < -kMax) return static_cast<DValue>(-kMax);
  return static_cast<DValue>(d);
}

extern const DValue DV_NAN;  // quiet NaN, 0x7fc00000: marks a missing value
extern const DValue DV_INF;  // +infinity, 0x7f800000: an undefined statistic

}  // namespace vantor
