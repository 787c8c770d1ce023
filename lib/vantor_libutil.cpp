/*
 * Computes sums, means, sample variances and standard deviations over DValue arrays, and sorts
 * arrays that hold non-finite values. The plain forms assert a non-empty array; the _i forms
 * accept an empty one and skip non-finite elements, and their n reports how many elements counted.
 * The undef must stay above the includes, because <cassert> reads NDEBUG at the point of
 * inclusion.
 */
#undef NDEBUG  // preconditions are part of the library's behaviour
#include "vantor_libutil.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace vantor {

DValue psum(const DValue* d, const UValue& sz) {
  assert(0 != d);
  assert(0 != sz);
  DValue s = d[0];
  for (UValue k = 1; k < sz; ++k) s = s + d[k];
  return s;
}

DValue pmean(const DValue* d, const UValue& sz) {
  assert(0 != d);
  assert(0 != sz);
  return psum(d, sz) / static_cast<DValue>(sz);
}

namespace {
// Sample variance of the plain form; sz >= 2.
DValue PlainVariance(const DValue* d, const UValue& sz) {
  DValue m = pmean(d, sz);
  DValue acc = 0;
  for (UValue k = 0; k < sz; ++k) acc = acc + (d[k] - m) * (d[k] - m);
  return acc / static_cast<DValue>(sz - 1);
}
}  // namespace

DValue pvar(const DValue* d, const UValue& sz) {
  assert(0 != d);
  assert(0 != sz);
  if (sz == 1) return DV_INF;
  return PlainVariance(d, sz);
}

DValue pstd(const DValue* d, const UValue& sz) {
  assert(0 != d);
  assert(0 != sz);
  if (sz == 1) return DV_INF;
  return std::sqrt(PlainVariance(d, sz));
}

DValue psum_i(const DValue* d, const UValue& sz) {
  assert(0 != d);
  // An empty array gives NaN, while a non-empty one without a finite element gives 0.
  if (sz == 0) return DV_NAN;
  DValue s = 0;
  for (UValue k = 0; k < sz; ++k)
    if (std::isfinite(d[k])) s = s + d[k];
  return s;
}

DValue pmean_i(const DValue* d, const UValue& sz, UValue& n) {
  assert(0 != d);
  if (sz == 0) return DV_NAN;
  n = 0;
  DValue s = 0;
  for (UValue k = 0; k < sz; ++k) {
    if (!std::isfinite(d[k])) continue;
    n = n + 1;
    s = s + d[k];
  }
  // With sz above 0, n has been written even on this return; the sz == 0 return leaves it
  // untouched.
  if (n == 0) return DV_INF;
  return s / static_cast<DValue>(n);
}

DValue pvar_i(const DValue* d, const UValue& sz, UValue& n) {
  assert(0 != d);
  if (sz == 0 || sz == 1) return DV_INF;
  n = 0;
  DValue s = 0;
  for (UValue k = 0; k < sz; ++k) {
    if (!std::isfinite(d[k])) continue;
    n = n + 1;
    s = s + d[k];
  }
  if (n == 0 || n == 1) return DV_INF;
  // For {1, NaN, 3}, n is 2 and m is 2, so the squares add up to 2 and the result is 2 / 1 = 2.
  DValue m = s / static_cast<DValue>(n);
  DValue acc = 0;
  for (UValue k = 0; k < sz; ++k)
    if (std::isfinite(d[k])) acc = acc + (d[k] - m) * (d[k] - m);
  return acc / static_cast<DValue>(n - 1);
}

DValue pstd_i(const DValue* d, const UValue& sz, UValue& n) {
  assert(0 != d);
  if (sz == 0 || sz == 1) return DV_INF;
  DValue v = pvar_i(d, sz, n);
  if (!std::isfinite(v)) return DV_INF;
  return std::sqrt(v);
}

void SortFinite(DValue* d, const UValue& sz) {
  if (sz == 0) return;
  // partition from the back: the non-finite values keep their relative order
  UValue b = sz - 1;
  bool anyFinite = false;
  for (UValue k = sz; k-- > 0;) {
    // b is the last slot not yet taken by a non-finite value: {NaN, 3, inf, 1} becomes {NaN, 3, 1,
    // inf}, then {1, 3, NaN, inf} with b = 1.
    if (!std::isfinite(d[k])) {
      std::swap(d[k], d[b]);
      if (b == 0) break;  // every element is non-finite
      --b;
    } else {
      anyFinite = true;
    }
  }
  if (anyFinite) std::sort(d, d + b + 1);
}

}  // namespace vantor
