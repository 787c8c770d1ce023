// What users check the correlations against: pairwise-complete Pearson in
// double precision (R's cor, numpy), and tables whose genes sit far from 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gene_table.h"
#include "vantor_libdata.h"

namespace vantor {
namespace testing_support {

// Pearson over the samples valid in both genes, two passes in double; NaN
// with fewer than three joint samples or a gene constant over them.
inline double DoublePearson(const Gene& a, const Gene& b) {
  double sx = 0, sy = 0;
  UValue m = 0;
  for (UValue k = 0; k < a.count; ++k)
    if (a.valid[k] && b.valid[k]) {
      sx += a.values[k];
      sy += b.values[k];
      ++m;
    }
  if (m < 3) return NAN;
  const double mx = sx / m, my = sy / m;
  double xx = 0, yy = 0, xy = 0;
  for (UValue k = 0; k < a.count; ++k)
    if (a.valid[k] && b.valid[k]) {
      const double x = a.values[k] - mx, y = b.values[k] - my;
      xx += x * x;
      yy += y * y;
      xy += x * y;
    }
  if (xx == 0 || yy == 0) return NAN;
  return xy / std::sqrt(xx * yy);
}

// n genes of K samples of standard deviation about 1 in correlated groups
// (a third follow one profile, a third its opposite, a third are noise),
// every value a multiple of 1/16 below 8 in magnitude: such a value plus
// 100, 1e4 or 1e6, or times 1e3, is exact in single precision, so a shifted
// table holds the same correlations as the unshifted one.
inline Gene* SixteenthsGenes(UValue n, UValue K, double missing, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> profile(K);
  for (double& p : profile) p = noise(rng);
  std::vector<DValue> values(static_cast<size_t>(n) * K);
  std::vector<unsigned char> valid(values.size(), 1);
  for (UValue i = 0; i < n; ++i) {
    const double weight = i % 3 == 0 ? 0.9 : i % 3 == 1 ? -0.8 : 0.0;
    for (UValue k = 0; k < K; ++k) {
      double v = weight * profile[k] + std::sqrt(1 - weight * weight) * noise(rng);
      v = std::round(v * 16) / 16;
      if (v > 7.9375) v = 7.9375;
      if (v < -7.9375) v = -7.9375;
      const size_t at = static_cast<size_t>(i) * K + k;
      values[at] = static_cast<DValue>(v);
      if (unit(rng) < missing) valid[at] = 0;
    }
  }
  return MakeGenes(values, valid, n, K);
}

// Every valid value v of genes 0 .. n-1 becomes v * scale + offset (in
// double, rounded once to single precision).
inline void ShiftAndScale(Gene* genes, UValue n, double offset, double scale) {
  for (UValue i = 0; i < n; ++i)
    for (UValue k = 0; k < genes[i].count; ++k)
      if (genes[i].valid[k])
        genes[i].values[k] = static_cast<DValue>(genes[i].values[k] * scale + offset);
}

}  // namespace testing_support
}  // namespace vantor
