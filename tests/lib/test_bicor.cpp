// The biweight midcorrelation: each gene's deviations (BicorGene) against
// hand-worked cases and a double-precision computation of the definitions,
// the pair values against that computation, and every path of the engine
// (both pools, every width and thread count) against UncentredCorr on the
// transformed genes, bit for bit.
#include "vantor_bicor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "corr_task.h"
#include "support/corr_widths.h"
#include "support/float_bits.h"
#include "support/gene_table.h"
#include "vantor_corr_layout.h"
#include "vantor_corr_pool.h"

namespace vantor {
namespace {

using testing_support::Bits;


// ---------------------------------------------------------------- the definitions in double

// R's default quantile: linear between the order statistics at 1 + (n-1) p.
double Quantile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const double index = 1 + (static_cast<double>(v.size()) - 1) * p;
  const size_t lo = static_cast<size_t>(std::floor(index)),
               hi = static_cast<size_t>(std::ceil(index));
  return v[lo - 1] + (index - static_cast<double>(lo)) * (v[hi - 1] - v[lo - 1]);
}

double Median(const std::vector<double>& v) { return Quantile(v, 0.5); }

// A gene's unnormalised deviations a_k (NaN where missing), from its own
// valid values.
std::vector<double> Deviations(const Gene& g, double p) {
  std::vector<double> x;
  for (UValue k = 0; k < g.count; ++k)
    if (g.valid[k]) x.push_back(g.values[k]);
  std::vector<double> a(g.count, NAN);
  if (x.empty()) return a;
  const double med = Median(x);
  std::vector<double> dev;
  for (double v : x) dev.push_back(std::fabs(v - med));
  const double mad = Median(dev);
  double mean = 0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());  // exact for a constant gene
  double below = 9 * mad, above = 9 * mad;
  if (p < 1) {
    below = std::max(below, 2 * (med - Quantile(x, p)));
    above = std::max(above, 2 * (Quantile(x, 1 - p) - med));
  }
  for (UValue k = 0; k < g.count; ++k) {
    if (!g.valid[k]) continue;
    const double d = g.values[k] - med;
    const double u = d / (d < 0 ? below : above);
    a[k] = mad == 0 ? g.values[k] - mean : std::fabs(u) < 1 ? (1 - u * u) * (1 - u * u) * d : 0;
  }
  return a;
}

// bicor of two genes: complete, sum a_k b_k with each normalised over all
// samples; otherwise sum(ab) / sqrt(sum a^2 sum b^2) over the joint samples.
// NaN with fewer than three joint samples or a side constant over them.
double DoubleBicor(const std::vector<double>& a, const std::vector<double>& b) {
  double aa = 0, bb = 0, ab = 0;
  int m = 0;
  bool complete = true, aSame = true, bSame = true;
  double a0 = 0, b0 = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    if (std::isnan(a[k]) || std::isnan(b[k])) {
      complete = false;
      continue;
    }
    if (m++ == 0) {
      a0 = a[k];
      b0 = b[k];
    }
    aSame = aSame && a[k] == a0;
    bSame = bSame && b[k] == b0;
    aa += a[k] * a[k];
    bb += b[k] * b[k];
    ab += a[k] * b[k];
  }
  if (m < 3 || aSame || bSame) return NAN;
  if (!complete) return ab / std::sqrt(aa * bb);
  double sum = 0;
  for (size_t k = 0; k < a.size(); ++k) sum += a[k] / std::sqrt(aa) * (b[k] / std::sqrt(bb));
  return sum;
}

// ---------------------------------------------------------------- tables

// n genes of K samples, by kind (i % 7): profile-following genes with rare
// outliers, integer ties, genes whose mad is 0, constant genes, 20% outliers
// above the median, 10% on each side, and an opposite profile; `missing` of
// the values missing at random.
Gene* BicorTable(UValue n, UValue K, double missing, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> profile(K);
  for (double& p : profile) p = noise(rng);
  std::vector<DValue> values(static_cast<size_t>(n) * K);
  std::vector<unsigned char> valid(values.size(), 1);
  for (UValue i = 0; i < n; ++i) {
    const double level = 3 + 10 * unit(rng), spread = 0.3 + unit(rng);
    for (UValue k = 0; k < K; ++k) {
      const double u = unit(rng);
      double v = level + spread * (0.8 * profile[k] + 0.6 * noise(rng));
      switch (i % 7) {
        case 0:
          if (u < 0.05) v += 15 * spread;
          break;
        case 1:
          v = std::round(v);
          break;
        case 2:
          if (u < 0.6) v = level;
          break;
        case 3:
          v = level;
          break;
        case 4:
          if (u < 0.2) v += (12 + 6 * unit(rng)) * spread;
          break;
        case 5:
          if (u < 0.2) v += (u < 0.1 ? -1 : 1) * (12 + 6 * unit(rng)) * spread;
          break;
        default:
          v = 2 * level - v;
          break;
      }
      const size_t at = static_cast<size_t>(i) * K + k;
      values[at] = static_cast<DValue>(v);
      if (unit(rng) < missing) valid[at] = 0;
    }
  }
  return testing_support::MakeGenes(values, valid, n, K);
}

std::vector<DValue> Transformed(const Gene* genes, UValue n, double p, std::vector<Gene>& out) {
  std::vector<DValue> values(static_cast<size_t>(n) * genes[0].count);
  EXPECT_TRUE(BicorGenes(genes, n, p, values.data(), 3));
  out.assign(genes, genes + n);
  for (UValue i = 0; i < n; ++i)
    out[i].values = values.data() + static_cast<size_t>(i) * genes[0].count;
  return values;
}

// ---------------------------------------------------------------- the transform

// One gene by hand: its median and the scales below and above it (0 for
// both: Pearson's side about `mean`), or every valid value 0 or NaN.
struct GeneCase {
  const char* what;
  std::vector<float> values;
  std::vector<unsigned char> valid;
  double p;
  enum { kWeights, kPearson, kZero, kNan } kind;
  double med, below, above, mean;
};

TEST(BicorGene, CasesByHand) {
  const float nan = NAN, inf = INFINITY;
  const std::vector<GeneCase> cases = {
      {"odd count, one outlier",
       {1, 2, 3, 4, 100},
       {1, 1, 1, 1, 1},
       1,
       GeneCase::kWeights,
       3,
       9,
       9,
       0},
      {"even count: the middle two",
       {1, 2, 4, 10},
       {1, 1, 1, 1},
       1,
       GeneCase::kWeights,
       3,
       13.5,
       13.5,
       0},
      {"missing values do not count",
       {1, nan, 3, 50, 2, nan},
       {1, 0, 1, 1, 1, 0},
       1,
       GeneCase::kWeights,
       2.5,
       9,
       9,
       0},
      {"a third above: the upper scale widens",
       {0, 1, 2, 3, 4, 5, 6, 50, 51, 52, 53, 54},
       std::vector<unsigned char>(12, 1),
       0.1,
       GeneCase::kWeights,
       5.5,
       45,
       2 * (52.9 - 5.5),
       0},
      {"the same without a limit",
       {0, 1, 2, 3, 4, 5, 6, 50, 51, 52, 53, 54},
       std::vector<unsigned char>(12, 1),
       1,
       GeneCase::kWeights,
       5.5,
       45,
       45,
       0},
      {"each side on its own",
       {-60, -50, 0, 1, 2, 3, 4, 5, 6, 50, 60},
       std::vector<unsigned char>(11, 1),
       0.15,
       GeneCase::kWeights,
       3,
       56,
       50,
       0},
      {"mad 0: Pearson's side",
       {5, 5, 5, 1, 9, 5, 6},
       std::vector<unsigned char>(7, 1),
       1,
       GeneCase::kPearson,
       0,
       0,
       0,
       36.0 / 7},
      {"constant", {2, 2, 2, 2}, {1, 1, 1, 1}, 0.05, GeneCase::kZero, 0, 0, 0, 0},
      {"one valid value", {nan, 7, nan}, {0, 1, 0}, 1, GeneCase::kZero, 0, 0, 0, 0},
      {"nothing valid", {nan, nan}, {0, 0}, 1, GeneCase::kNan, 0, 0, 0, 0},
      {"a valid NaN", {1, nan, 3, 4}, {1, 1, 1, 1}, 1, GeneCase::kNan, 0, 0, 0, 0},
      {"an infinity", {1, 2, -inf, 4}, {1, 1, 1, 1}, 1, GeneCase::kNan, 0, 0, 0, 0},
  };
  for (const GeneCase& c : cases) {
    SCOPED_TRACE(c.what);
    const UValue m = static_cast<UValue>(c.values.size());
    Gene* genes = testing_support::MakeGenes(c.values, c.valid, 1, m);
    std::vector<double> a(m, 0);
    double ss = 0;
    for (UValue k = 0; k < m; ++k) {
      if (!c.valid[k]) continue;
      const double d = c.values[k] - c.med, u = d / (d < 0 ? c.below : c.above);
      a[k] = c.kind == GeneCase::kPearson ? c.values[k] - c.mean
             : std::fabs(u) < 1           ? (1 - u * u) * (1 - u * u) * d
                                          : 0;
      ss += a[k] * a[k];
    }
    std::vector<float> got(m, 123.0f);
    BicorGene(genes[0], c.p, got.data());
    for (UValue k = 0; k < m; ++k) {
      if (!c.valid[k] || c.kind == GeneCase::kNan)
        EXPECT_TRUE(std::isnan(got[k])) << k;
      else if (c.kind == GeneCase::kZero)
        EXPECT_EQ(0.0f, got[k]) << k;
      else
        EXPECT_NEAR(a[k] / std::sqrt(ss), got[k], 1e-7) << k;
    }
    FreeGenes(genes);
  }
}

// Each gene's deviations are the definition's, normalised; where a limit is
// set, no side of an outlying gene drops more than about that share.
TEST(BicorGene, MatchesTheDefinitionOnGeneratedGenes) {
  const UValue n = 140, K = 61;
  for (double missing : {0.0, 0.05, 0.5})
    for (double p : {1.0, 0.05}) {
      SCOPED_TRACE(::testing::Message() << "missing " << missing << " p " << p);
      Gene* genes = BicorTable(n, K, missing, 11);
      std::vector<Gene> t;
      const std::vector<DValue> values = Transformed(genes, n, p, t);
      for (UValue i = 0; i < n; ++i) {
        const std::vector<double> a = Deviations(genes[i], p);
        double ss = 0;
        for (double v : a)
          if (!std::isnan(v)) ss += v * v;
        for (UValue k = 0; k < K; ++k) {
          if (!genes[i].valid[k]) {
            ASSERT_TRUE(std::isnan(t[i].values[k])) << i << " " << k;
            continue;
          }
          ASSERT_NEAR(ss > 0 ? a[k] / std::sqrt(ss) : 0.0, t[i].values[k], 1e-7) << i << " " << k;
        }
        if (i % 7 != 4 && i % 7 != 5) continue;
        // the zero weights on each side of the median
        std::vector<double> x;
        for (UValue k = 0; k < K; ++k)
          if (genes[i].valid[k]) x.push_back(genes[i].values[k]);
        const double med = Median(x);
        unsigned low = 0, high = 0;
        for (UValue k = 0; k < K; ++k)
          if (genes[i].valid[k] && t[i].values[k] == 0) ++(genes[i].values[k] < med ? low : high);
        const double most = (static_cast<double>(x.size()) - 1) * p + 2;
        if (p < 1) {
          EXPECT_LE(low, most) << i;
          EXPECT_LE(high, most) << i;
        } else if (missing == 0 && i % 7 == 4) {
          EXPECT_GT(high, 0.1 * x.size()) << i;  // the limit has something to limit
        }
      }
      FreeGenes(genes);
    }
}

TEST(BicorGenes, StopLeavesTheRestUntouched) {
  Gene* genes = BicorTable(20, 9, 0.0, 3);
  std::vector<DValue> out(20 * 9, -7.0f);
  std::atomic<bool> stop(true);
  EXPECT_FALSE(BicorGenes(genes, 20, 1.0, out.data(), 4, &stop));
  for (DValue v : out) EXPECT_EQ(-7.0f, v);
  FreeGenes(genes);
}

// ---------------------------------------------------------------- the pair

struct BicorRun {
  std::vector<DValue> values;  // n x n, -3 where never written
  std::vector<RowLinks> rows;
  explicit BicorRun(UValue n) : values(static_cast<size_t>(n) * n, -3.0f), rows(n, RowLinks()) {}
  ~BicorRun() {
    for (RowLinks& row : rows) FreeRowLink(row);
  }
};

CorrRun BicorOf(const Gene* genes, UValue n, double p, unsigned width, UValue threads) {
  CorrRun run = CorrRun::For(genes, n, threads, 1, 0.4f);
  run.method = CorrMethod::kBicor;
  run.maxPOutliers = p;
  run.width = width;
  return run;
}

void RunTiled(const CorrRun& run, BicorRun& out) {
  CorrLinksSink links(out.rows.data());
  CorrValuesSink values(out.values.data());
  RunCorrPool(run, {&links, &values});
}

void RunOneRow(const CorrRun& run, BicorRun& out) {
  CorrLinksSink links(out.rows.data());
  CorrValuesSink values(out.values.data());
  RunCorrRowPool(run, {&links, &values});
}

TEST(Bicor, AgreesWithTheDefinitionInDouble) {
  const UValue n = 56, K = 50;
  for (double missing : {0.0, 0.05, 0.5})
    for (double p : {1.0, 0.05}) {
      Gene* genes = BicorTable(n, K, missing, 5);
      std::vector<std::vector<double>> a;
      for (UValue i = 0; i < n; ++i) a.push_back(Deviations(genes[i], p));
      for (unsigned width : {0u, BestCorrWidth()}) {
        SCOPED_TRACE(::testing::Message()
                     << "missing " << missing << " p " << p << " width " << width);
        BicorRun got(n);
        RunTiled(BicorOf(genes, n, p, width, 3), got);
        unsigned defined = 0;
        for (UValue i = 0; i < n; ++i)
          for (UValue j = i + 1; j < n; ++j) {
            const double want = DoubleBicor(a[i], a[j]);
            const DValue c = got.values[static_cast<size_t>(i) * n + j];
            if (std::isnan(want)) {
              ASSERT_EQ(0.0f, c) << i << " " << j;
            } else {
              ASSERT_NEAR(want, c, 1e-5) << i << " " << j;
              ++defined;
            }
          }
        EXPECT_GT(defined, n * (n - 1) / 3);
      }
      FreeGenes(genes);
    }
}

// Where Pearson is pulled by one sample, bicor is not.
TEST(Bicor, OneOutlyingSampleDoesNotMoveIt) {
  const std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<float> y = x;
  y[11] = 200;  // one outlying sample
  std::vector<float> values(x);
  values.insert(values.end(), y.begin(), y.end());
  Gene* genes = testing_support::MakeGenes(values, std::vector<unsigned char>(24, 1), 2, 12);
  std::vector<Gene> t;
  const std::vector<DValue> store = Transformed(genes, 2, 1.0, t);
  EXPECT_LT(PearsonCorr(&genes[0], &genes[1]), 0.6f);
  // y's outlier has weight 0; over the other samples its weights are near x's
  EXPECT_GT(UncentredCorr(&t[0], &t[1]), 0.85f);
  FreeGenes(genes);
}

// The tables on which every path is compared: awkward values (NaN and
// infinities flagged valid, constant and all-missing genes, a missing
// column), missing samples few or many, and the bicor kinds.
std::vector<Gene*> PathTables() {
  std::vector<Gene*> tables;
  tables.push_back(BicorTable(75, 40, 0.0, 21));
  tables.push_back(BicorTable(75, 40, 0.05, 22));
  tables.push_back(testing_support::RandomGenes({70, 31, 0.2, true, 23}));
  tables.push_back(testing_support::TableWithConstants(90, 17, 0.5, true, 24));
  Gene* sparse = BicorTable(100, 33, 0.0, 25);
  testing_support::KnockOut(sparse, 100, 3, 5);
  tables.push_back(sparse);
  return tables;
}

// Both pools at every width and thread count give, for every pair, the bits
// of UncentredCorr on BicorGenes' values, and the links of those values.
TEST(Bicor, EveryPathGivesTheBitsOfUncentredCorr) {
  std::vector<unsigned> widths = testing_support::Widths();
  widths.insert(widths.begin(), 0u);
  const DValue cut = CorrCut(0.4f, 1);
  for (Gene* genes : PathTables()) {
    const UValue n = getGenesLength(genes);
    for (double p : {1.0, 0.05}) {
      std::vector<Gene> t;
      const std::vector<DValue> store = Transformed(genes, n, p, t);
      for (unsigned width : widths)
        for (UValue threads : {1u, 7u, 64u})
          for (bool oneRow : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << " p " << p << " width " << width
                                              << " threads " << threads << " one-row " << oneRow);
            BicorRun got(n);
            const CorrRun run = BicorOf(genes, n, p, width, threads);
            if (oneRow)
              RunOneRow(run, got);
            else
              RunTiled(run, got);
            for (UValue i = 0; i < n; ++i) {
              std::vector<UValue> want, links;
              for (UValue j = i + 1; j < n; ++j) {
                const DValue c = UncentredCorr(&t[i], &t[j]);
                ASSERT_EQ(Bits(c), Bits(got.values[static_cast<size_t>(i) * n + j]))
                    << i << " " << j;
                if (std::fabs(c) > cut) want.push_back(j);
              }
              ForEachLink(got.rows[i], i, [&links](UValue j, CValue) { links.push_back(j); });
              ASSERT_EQ(want, links) << "row " << i;
            }
          }
    }
    FreeGenes(genes);
  }
}

TEST(Bicor, AStoppedRunComputesNothing) {
  Gene* genes = BicorTable(30, 12, 0.1, 4);
  std::atomic<bool> stop(true);
  for (UValue threads : {1u, 4u}) {
    BicorRun got(30);
    CorrRun run = BicorOf(genes, 30, 1.0, BestCorrWidth(), threads);
    run.stop = &stop;
    RunTiled(run, got);
    for (DValue c : got.values) EXPECT_EQ(c, -3.0f);
    for (const RowLinks& row : got.rows) EXPECT_EQ(0u, row.count);
  }
  FreeGenes(genes);
}

}  // namespace
}  // namespace vantor
