/*
 * Checks gene ranks, the correlations of stored links and the Spearman method, mostly by comparing
 * bits with a simpler way to the same number. Ranks are held against hand-worked cases and a count
 * over all pairs of values. The pool's links go back through LinkCorrelations, whose results must
 * match both a direct PearsonCorr and the matrix written in the same run. Spearman runs must equal
 * Pearson runs over ranks made beforehand. The last tests of each group set the stop flag before
 * the call and look for untouched fill values. Genes made by the helpers are released with
 * FreeGenes once nothing reads them.
 */
#include "vantor_ranks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "vantor_corr_layout.h"
#include "vantor_corr_pool.h"
#include "support/corr_widths.h"
#include "support/float_bits.h"
#include "support/gene_table.h"

namespace vantor {
namespace {

using testing_support::Bits;

// One gene of the given values; a NaN in `values` with flag 0 is missing.
struct RankCase {
  const char* what;
  std::vector<float> values;
  std::vector<unsigned char> valid;
  std::vector<float> ranks;  // NaN: no rank
};

TEST(RankGene, CasesByHand) {
  const float nan = NAN, inf = INFINITY;
  // Tied values share the mean of the places they fill: {2, 1, 2, 2, 0} sorts to 0, 1, 2, 2, 2, so
  // each 2 gets (3 + 4 + 5) / 3 = 4.
  const std::vector<RankCase> cases = {
      {"distinct", {3, 1, 2}, {1, 1, 1}, {3, 1, 2}},
      {"ties share the mean rank", {2, 1, 2, 2, 0}, {1, 1, 1, 1, 1}, {4, 2, 4, 4, 1}},
      {"pair tie gives a half", {5, 5, 1}, {1, 1, 1}, {2.5f, 2.5f, 1}},
      {"missing values take no rank", {9, nan, 1, 4}, {1, 0, 1, 1}, {3, nan, 1, 2}},
      {"a valid NaN takes no rank", {nan, 2, 1}, {1, 1, 1}, {nan, 2, 1}},
      {"signed zeros tie, infinities at the ends", {0.0f, -inf, -0.0f, inf}, {1, 1, 1, 1},
       {2.5f, 1, 2.5f, 4}},
      {"nothing valid", {1, 2}, {0, 0}, {nan, nan}},
      {"all equal", {7, 7, 7, 7}, {1, 1, 1, 1}, {2.5f, 2.5f, 2.5f, 2.5f}},
  };
  for (const RankCase& c : cases) {
    const UValue m = static_cast<UValue>(c.values.size());
    Gene* genes = testing_support::MakeGenes(c.values, c.valid, 1, m);
    // No case expects 123, so an entry that RankGene leaves unwritten fails, also where NaN is
    // due.
    std::vector<float> ranks(m, 123.0f);
    RankGene(genes[0], ranks.data());
    for (UValue k = 0; k < m; ++k) {
      // A NaN has many bit patterns, so an entry without a rank is tested with isnan and only real
      // ranks by their bits.
      if (std::isnan(c.ranks[k]))
        EXPECT_TRUE(std::isnan(ranks[k])) << c.what << " at " << k;
      else
        EXPECT_EQ(Bits(c.ranks[k]), Bits(ranks[k])) << c.what << " at " << k;
    }
    FreeGenes(genes);
  }
}

// The rank by its definition: 1 + the values below + half the other values equal.
float RankByCount(const Gene& g, UValue k) {
  // Needs a valid, non-NaN value at k, which the caller checks first. For a 2 in {2, 1, 2, 2, 0},
  // two values lie below and two others are equal, which gives 1 + 2 + 2 / 2 = 4.
  double below = 0, equal = 0;
  for (UValue q = 0; q < g.count; ++q) {
    // Skipping k itself keeps a value from tying with itself, which would add a half to its rank.
    if (!g.valid[q] || std::isnan(g.values[q]) || q == k) continue;
    below += g.values[q] < g.values[k];
    equal += g.values[q] == g.values[k];
  }
  return static_cast<float>(1 + below + equal / 2);
}

TEST(RankGenes, EveryThreadCountGivesTheDefinition) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const UValue n = 37, m = 29;
    Gene* genes = testing_support::RandomGenes({n, m, 0.2, true, seed});
    // 37 genes do not divide evenly among 3 or 8 threads, and 64 threads outnumber the genes.
    for (UValue t : {1u, 3u, 8u, 64u}) {
      std::vector<float> ranks(static_cast<size_t>(n) * m);
      RankGenes(genes, n, ranks.data(), t);
      for (UValue i = 0; i < n; ++i)
        for (UValue k = 0; k < m; ++k) {
          const float got = ranks[static_cast<size_t>(i) * m + k];
          if (!genes[i].valid[k] || std::isnan(genes[i].values[k]))
            ASSERT_TRUE(std::isnan(got)) << seed << " " << i << " " << k;
          else
            ASSERT_EQ(Bits(RankByCount(genes[i], k)), Bits(got)) << seed << " " << i << " " << k;
        }
    }
    FreeGenes(genes);
  }
}

// The pool's links of a random table, and their correlations.
struct PoolLinks {
  // The struct has no destructor, so whoever calls RunPool must pass each row to FreeRowLink.
  std::vector<RowLinks> rows;
  std::vector<DValue> matrix;  // the pool's full correlation output
  uint64_t total = 0;
};

// Both sinks are fed by one run, so a link and its matrix cell come from the same computation.
PoolLinks RunPool(const Gene* genes, UValue n, DValue threshold, int power, unsigned width) {
  PoolLinks out;
  out.rows.assign(n, RowLinks());
  out.matrix.assign(static_cast<size_t>(n) * n, 0.0f);
  CorrRun run = CorrRun::For(genes, n, 3, power, threshold);
  run.width = width;
  CorrLinksSink links(out.rows.data());
  CorrValuesSink values(out.matrix.data());
  RunCorrPool(run, {&links, &values});
  for (const RowLinks& r : out.rows) out.total += r.count;
  return out;
}

TEST(LinkCorrelations, AreTheBitsBehindEachScore) {
  const unsigned widths[] = {0u, BestCorrWidth()};
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const UValue n = 90, m = 23;
    Gene* genes = testing_support::RandomGenes({n, m, 0.15, true, seed});
    for (unsigned width : widths) {
      // Seed 2 runs with power 2, yet the checks below are the same for it: the score is the plain
      // correlation times 100, rounded.
      PoolLinks pool = RunPool(genes, n, 0.3f, seed == 2 ? 2 : 1, width);
      ASSERT_GT(pool.total, 50u);
      for (UValue threads : {1u, 4u}) {
        // -7 lies outside the range of a correlation, so an entry never written cannot pass for a
        // result.
        std::vector<DValue> r(pool.total, -7.0f);
        ASSERT_TRUE(LinkCorrelations(genes, pool.rows.data(), n, r.data(), threads));
        // The results lie in one flat array, row after row in ForEachLink's order, so this
        // position must run on across rows: if row 0 has 3 links, row 1 starts at r[3].
        uint64_t at = 0;
        for (UValue i = 0; i < n; ++i)
          ForEachLink(pool.rows[i], i, [&](UValue j, CValue score) {
            const DValue c = r[at++];
            EXPECT_EQ(Bits(PearsonCorr(&genes[i], &genes[j])), Bits(c));
            EXPECT_EQ(Bits(pool.matrix[static_cast<size_t>(i) * n + j]), Bits(c));
            EXPECT_EQ(score, RoundfCell(c * 100.0f)) << i << " " << j;
          });
        EXPECT_EQ(at, pool.total);
      }
      for (RowLinks& row : pool.rows) FreeRowLink(row);
    }
    FreeGenes(genes);
  }
}

TEST(LinkCorrelations, StopLeavesTheRestUntouched) {
  const UValue n = 40, m = 10;
  Gene* genes = testing_support::RandomGenes({n, m, 0.0, false, 9});
  PoolLinks pool = RunPool(genes, n, -1.0f, 1, 0);  // every pair links
  // Each pair is linked once, under one of its two genes: 40 * 39 / 2 = 780 links.
  ASSERT_EQ(pool.total, uint64_t(n) * (n - 1) / 2);
  std::atomic<bool> stop(true);
  std::vector<DValue> r(pool.total, -7.0f);
  EXPECT_FALSE(LinkCorrelations(genes, pool.rows.data(), n, r.data(), 2, &stop));
  for (DValue c : r) EXPECT_EQ(c, -7.0f);
  for (RowLinks& row : pool.rows) FreeRowLink(row);
  FreeGenes(genes);
}

// Every pair's correlation (n x n) and links of one run with `method`.
struct MethodResult {
  std::vector<DValue> values;
  std::vector<RowLinks> rows;
  explicit MethodResult(UValue n) : values(static_cast<size_t>(n) * n, -3.0f), rows(n, RowLinks()) {}
  // Freeing here also covers a failed ASSERT, which returns from the test at once.
  ~MethodResult() {
    for (RowLinks& row : rows) FreeRowLink(row);
  }
};

void RunMethod(const Gene* genes, UValue n, CorrMethod method, unsigned width, UValue threads,
               MethodResult& out, const std::atomic<bool>* stop = nullptr) {
  CorrRun run = CorrRun::For(genes, n, threads, 1, 0.4f);
  run.width = width;
  run.method = method;
  run.stop = stop;
  CorrLinksSink links(out.rows.data());
  CorrValuesSink values(out.values.data());
  RunCorrPool(run, {&links, &values});
}

// Spearman as a method of the run gives the bits of the packages' former
// path: each gene's ranks (RankGenes), then Pearson over them.
TEST(CorrMethod, SpearmanIsPearsonOfTheRanksBitForBit) {
  std::vector<unsigned> widths = testing_support::Widths();
  widths.insert(widths.begin(), 0u);
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    const UValue n = 70, m = 31;
    Gene* genes = testing_support::RandomGenes({n, m, 0.2, seed == 2, seed});
    std::vector<float> ranks(static_cast<size_t>(n) * m);
    RankGenes(genes, n, ranks.data(), 2);
    // The copies keep their gene's count and valid flags; only the values are redirected into
    // `ranks`, which must therefore outlive them.
    std::vector<Gene> ranked(genes, genes + n);
    for (UValue i = 0; i < n; ++i) ranked[i].values = ranks.data() + static_cast<size_t>(i) * m;
    MethodResult want(n);
    RunMethod(ranked.data(), n, CorrMethod::kPearson, 0, 1, want);
    uint64_t links = 0;
    for (const RowLinks& row : want.rows) links += row.count;
    // Guards against a vacuous pass: with no links, the row comparisons below would compare
    // nothing.
    ASSERT_GT(links, 20u);
    for (unsigned width : widths)
      for (UValue threads : {1u, 7u, 64u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " width " << width << " threads "
                                          << threads);
        MethodResult got(n);
        RunMethod(genes, n, CorrMethod::kSpearman, width, threads, got);
        // Comparing bytes lets equal NaNs match, which == would not, and tells 0 from -0. Cells
        // that neither run writes hold the same fill.
        EXPECT_EQ(0, std::memcmp(want.values.data(), got.values.data(),
                                 want.values.size() * sizeof(DValue)));
        for (UValue r = 0; r < n; ++r) {
          ASSERT_EQ(want.rows[r].count, got.rows[r].count) << "row " << r;
          std::vector<std::pair<UValue, CValue>> a, b;
          // Links are gathered in the order visited, so a row with the same links in another order
          // fails too.
          ForEachLink(want.rows[r], r, [&a](UValue j, CValue s) { a.emplace_back(j, s); });
          ForEachLink(got.rows[r], r, [&b](UValue j, CValue s) { b.emplace_back(j, s); });
          EXPECT_EQ(a, b) << "row " << r;
        }
      }
    FreeGenes(genes);
  }
}

// A run stopped before it starts leaves its sinks as they were, whatever
// the method, and returns without a throw.
TEST(CorrMethod, AStoppedRunComputesNothing) {
  const UValue n = 30, m = 12;
  Gene* genes = testing_support::RandomGenes({n, m, 0.0, false, 4});
  std::atomic<bool> stop(true);
  for (CorrMethod method : {CorrMethod::kPearson, CorrMethod::kSpearman})
    for (UValue threads : {1u, 4u}) {
      MethodResult got(n);
      RunMethod(genes, n, method, BestCorrWidth(), threads, got, &stop);
      // -3 is the fill from MethodResult's constructor and no possible correlation, so a single
      // written cell would show.
      for (DValue c : got.values) EXPECT_EQ(c, -3.0f);
      for (const RowLinks& row : got.rows) EXPECT_EQ(0u, row.count);
    }
  FreeGenes(genes);
}

}  // namespace
}  // namespace vantor
