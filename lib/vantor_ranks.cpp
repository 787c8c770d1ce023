/*
 * Turns gene values into ranks and computes one correlation per link, with rows or genes shared
 * out over threads by an atomic counter. Prefix sums of the counts give each gene or row its own
 * stretch of the output, so threads write without locks and the order doesn't depend on their
 * number. For methods other than Pearson, the values are first transformed into a temporary
 * buffer, and the correlations are then taken on gene records pointing into it. A set stop flag is
 * noticed between genes or rows, never inside one.
 */
#include "vantor_ranks.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "vantor_bicor.h"
#include "vantor_parallel.h"

namespace vantor {

void RankGene(const Gene& gene, DValue* ranks) {
  const UValue m = gene.count;
  std::vector<UValue> order;
  order.reserve(m);
  for (UValue k = 0; k < m; ++k) {
    ranks[k] = DV_NAN;
    // A NaN must stay out of the sort: it compares false with everything, which breaks the strict
    // weak ordering std::sort requires.
    if (gene.valid[k] != 0 && !std::isnan(gene.values[k])) order.push_back(k);
  }
  const DValue* v = gene.values;
  // -0 and +0 compare equal, so they tie, as they do in any comparison
  std::sort(order.begin(), order.end(), [v](UValue a, UValue b) { return v[a] < v[b]; });
  // Each pass takes one run of ties. Values 5, 2, 5, 9 sort to 2, 5, 5, 9; the run first = 1, last
  // = 2 gets (1 + 2) / 2 + 1 = 2.5, so the ranks are 2.5, 1, 2.5, 4. The sort needn't be stable,
  // since tied values share a rank.
  for (size_t first = 0; first < order.size();) {
    size_t last = first;
    while (last + 1 < order.size() && !(v[order[first]] < v[order[last + 1]])) ++last;
    // ranks first+1 .. last+1: their mean is exact in double
    const DValue rank = static_cast<DValue>((static_cast<double>(first) + last) / 2 + 1);
    for (size_t k = first; k <= last; ++k) ranks[order[k]] = rank;
    first = last + 1;
  }
}

bool RankGenes(const Gene* genes, uint64_t n, DValue* ranks, UValue threads,
               const std::atomic<bool>* stop) {
  std::vector<uint64_t> at(n + 1, 0);
  // Counts 3, 0, 2 give offsets 0, 3, 3, 5.
  for (uint64_t i = 0; i < n; ++i) at[i + 1] = at[i] + genes[i].count;
  std::atomic<uint64_t> next(0);
  std::atomic<bool> stopped(false);
  auto body = [&](uint32_t) {
    for (uint64_t i; NextIndex(next, n, i);) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        // Set only by a thread that drops an index it has taken, so a stop arriving after the last
        // gene was handed out still returns true.
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      RankGene(genes[i], ranks + at[i]);
    }
  };
  if (n > 0) RunOnThreads(PoolSize(threads, n), body);
  return !stopped.load(std::memory_order_relaxed);
}

bool LinkCorrelations(const Gene* genes, const RowLinks* rows, uint64_t n, DValue* r,
                      UValue threads, const std::atomic<bool>* stop) {
  // where each row's links start in r
  std::vector<uint64_t> start(n + 1, 0);
  for (uint64_t i = 0; i < n; ++i) start[i + 1] = start[i] + rows[i].count;
  std::atomic<uint64_t> next(0);
  std::atomic<bool> stopped(false);
  auto body = [&](uint32_t) {
    for (uint64_t i; NextIndex(next, n, i);) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      DValue* out = r + start[i];
      ForEachLink(rows[i], i, [&](UValue j, CValue) { *out++ = PearsonCorr(&genes[i], &genes[j]); });
    }
  };
  RunOnThreads(PoolSize(threads, n), body);
  return !stopped.load(std::memory_order_relaxed);
}

bool MethodLinkCorrelations(const Gene* genes, const RowLinks* rows, UValue n, DValue* r,
                            CorrMethod method, double maxPOutliers, UValue threads,
                            const std::atomic<bool>* stop) {
  if (method == CorrMethod::kPearson) return LinkCorrelations(genes, rows, n, r, threads, stop);
  uint64_t total = 0;
  for (UValue i = 0; i < n; ++i) total += genes[i].count;
  std::vector<DValue> values(total);
  const bool made = method == CorrMethod::kSpearman
                        ? RankGenes(genes, n, values.data(), threads, stop)
                        : BicorGenes(genes, n, maxPOutliers, values.data(), threads, stop);
  if (!made) return false;
  // Only these copies are redirected to the new values; the caller's records keep theirs. The
  // buffer must outlive the threads, which RunOnThreads joins before returning.
  std::vector<Gene> transformed(genes, genes + n);
  for (UValue i = 0, at = 0; i < n; at += genes[i].count, ++i)
    transformed[i].values = values.data() + at;
  if (method == CorrMethod::kSpearman)
    return LinkCorrelations(transformed.data(), rows, n, r, threads, stop);
  std::vector<uint64_t> start(uint64_t{n} + 1, 0);
  for (UValue i = 0; i < n; ++i) start[i + 1] = start[i] + rows[i].count;
  std::atomic<uint64_t> next(0);
  auto body = [&](uint32_t) {
    // The flag is tested before an index is taken, so every row taken is finished.
    for (uint64_t i; !(stop != nullptr && stop->load(std::memory_order_relaxed)) &&
                     NextIndex(next, n, i);) {
      DValue* out = r + start[i];
      ForEachLink(rows[i], static_cast<UValue>(i), [&](UValue j, CValue) {
        *out++ = UncentredCorr(&transformed[i], &transformed[j]);
      });
    }
  };
  RunOnThreads(PoolSize(threads, n), body);
  return !(stop != nullptr && stop->load());
}

}  // namespace vantor
