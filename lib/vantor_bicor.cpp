#include "vantor_bicor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "vantor_parallel.h"

namespace vantor {

namespace {

// What one thread reuses from gene to gene.
struct BicorScratch {
  std::vector<float> order;  // the valid values, reordered by the selections
  std::vector<double> dev;   // |x - med|, reordered likewise
  std::vector<double> a;     // per sample: the deviation before scaling
};

// The k-th smallest of v (reordered): a selection, not a sort, since the
// medians are most of a gene's cost.
template <class T>
double OrderStat(std::vector<T>& v, size_t k) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return static_cast<double>(v[k]);
}

// The median of v (at least one value): the mean of the middle two for an
// even count.
template <class T>
double Median(std::vector<T>& v) {
  const size_t n = v.size();
  const double upper = OrderStat(v, n / 2);
  if (n % 2 == 1) return upper;
  // after the selection the lower half holds the smaller values
  const double lower = static_cast<double>(
      *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n / 2)));
  return (lower + upper) / 2;
}

// The p-quantile of v, 0 <= p <= 1: linear between the order statistics
// around 1 + (n - 1) p, as R's default computes it.
double Quantile(std::vector<float>& v, double p) {
  const double at = static_cast<double>(v.size() - 1) * p;
  const size_t lo = static_cast<size_t>(std::floor(at));
  const double low = OrderStat(v, lo);
  const double h = at - static_cast<double>(lo);
  if (!(h > 0) || lo + 1 >= v.size()) return low;
  // after the selection the next order statistic is the least value above lo
  const double high = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end());
  return high == low ? low : (1 - h) * low + h * high;
}

// out[k] = a[k] / sqrt(sum of a^2) at the valid samples, or 0 everywhere
// where that sum is 0.
void Normalised(const Gene& gene, const double* a, DValue* out) {
  double ss = 0;
  for (UValue k = 0; k < gene.count; ++k)
    if (gene.valid[k] != 0) ss += a[k] * a[k];
  const double norm = std::sqrt(ss);
  for (UValue k = 0; k < gene.count; ++k)
    if (gene.valid[k] != 0) out[k] = ss > 0 ? static_cast<DValue>(a[k] / norm) : 0.0f;
}

void BicorGeneWith(const Gene& gene, double maxPOutliers, DValue* out, BicorScratch& s) {
  std::vector<float>& x = s.order;
  x.clear();
  bool finite = true;
  for (UValue k = 0; k < gene.count; ++k) {
    out[k] = DV_NAN;
    if (gene.valid[k] == 0) continue;
    finite = finite && std::isfinite(gene.values[k]);
    x.push_back(gene.values[k]);
  }
  // a non-finite value leaves the gene's values NaN, as its centring makes
  // every Pearson sum of the gene
  if (x.empty() || !finite) return;
  const double med = Median(x);
  s.dev.resize(x.size());
  for (size_t t = 0; t < x.size(); ++t) s.dev[t] = std::fabs(static_cast<double>(x[t]) - med);
  const double mad = Median(s.dev);
  s.a.resize(gene.count);
  double* a = s.a.data();
  if (mad == 0) {
    // more than half the values equal: Pearson's side
    double sum = 0;
    for (UValue k = 0; k < gene.count; ++k)
      if (gene.valid[k] != 0) sum += static_cast<double>(gene.values[k]);
    const double mean = sum / static_cast<double>(x.size());
    for (UValue k = 0; k < gene.count; ++k) a[k] = static_cast<double>(gene.values[k]) - mean;
    Normalised(gene, a, out);
    return;
  }
  double below = 9 * mad, above = 9 * mad;
  if (maxPOutliers < 1) {
    const double p = maxPOutliers > 0 ? maxPOutliers : 0;
    // the rule of the R package users know (tested against it): a side
    // widens once its quantile lies beyond half the scale, to twice the
    // quantile's distance, so that u is 1/2 there
    below = std::max(below, 2 * (med - Quantile(x, p)));
    above = std::max(above, 2 * (Quantile(x, 1 - p) - med));
  }
  for (UValue k = 0; k < gene.count; ++k) {
    const double d = static_cast<double>(gene.values[k]) - med;
    const double u = d / (d < 0 ? below : above);
    const double w = std::fabs(u) < 1 ? (1 - u * u) * (1 - u * u) : 0.0;
    a[k] = w * d;  // NaN where missing, never read
  }
  Normalised(gene, a, out);
}

}  // namespace

void BicorGene(const Gene& gene, double maxPOutliers, DValue* out) {
  BicorScratch scratch;
  BicorGeneWith(gene, maxPOutliers, out, scratch);
}

bool BicorGenes(const Gene* genes, uint64_t n, double maxPOutliers, DValue* out, UValue threads,
                const std::atomic<bool>* stop) {
  std::vector<uint64_t> at(n + 1, 0);
  for (uint64_t i = 0; i < n; ++i) at[i + 1] = at[i] + genes[i].count;
  std::atomic<uint64_t> next(0);
  std::atomic<bool> stopped(false);
  // a gene takes a few microseconds: handed out one at a time, the shared
  // counter would cost as much as the genes on many threads
  const uint64_t kChunk = 32, chunks = (n + kChunk - 1) / kChunk;
  auto body = [&](uint32_t) {
    BicorScratch scratch;
    for (uint64_t c; NextIndex(next, chunks, c);) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      for (uint64_t i = c * kChunk; i < n && i < (c + 1) * kChunk; ++i)
        BicorGeneWith(genes[i], maxPOutliers, out + at[i], scratch);
    }
  };
  if (n > 0) RunOnThreads(PoolSize(threads, chunks), body);
  return !stopped.load(std::memory_order_relaxed);
}

DValue UncentredCorr(const Gene* a, const Gene* b) {
  const UValue count = a->count;
  if (count == 0) return 0;
  UValue m = 0;
  DValue Sxx = 0, Syy = 0, Sxy = 0;
  DValue x0 = 0, y0 = 0;
  bool xConstant = true, yConstant = true;
  for (UValue k = 0; k < count; ++k) {
    if (a->valid[k] == 0 || b->valid[k] == 0) continue;
    const DValue x = a->values[k];
    const DValue y = b->values[k];
    if (m == 0) {
      x0 = x;
      y0 = y;
    } else {
      xConstant = xConstant && x == x0;
      yConstant = yConstant && y == y0;
    }
    m += 1;
    Sxx += x * x;
    Syy += y * y;
    Sxy += x * y;
  }
  if (m <= 2) return 0;
  if (xConstant || yConstant) return 0;
  return PearsonFinish(m, 0, Sxx, 0, Syy, Sxy);
}

}  // namespace vantor
