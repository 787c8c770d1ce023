// The scan's summary: the scale-free fit against a plain long-double
// computation of its definitions (bins found edge by edge as R's cut finds
// them), hand-worked fits, the degenerate inputs, and the tables and the
// suggestion of hand-built tallies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

#include "vantor_libdata.h"
#include "vantor_scan.h"

namespace vantor {
namespace {

const double kNaN = std::nan("");

// ------------------------------------------------------------ the reference

// cut(k, B)'s edges: the range in B equal parts, the outer edges moved out
// by range / 1000 (for a range of 0, the sequence over k -+ |k| / 1000).
std::vector<double> RCutEdges(double lo, double hi, unsigned B) {
  std::vector<double> e;
  if (hi == lo) {
    const double d = lo != 0 ? std::fabs(lo) : 1;
    const double a = lo - d / 1000, b = hi + d / 1000;
    for (unsigned j = 0; j < B; ++j) e.push_back(a + j * ((b - a) / B));
    e.push_back(b);
    return e;
  }
  for (unsigned j = 0; j < B; ++j) e.push_back(lo + j * ((hi - lo) / B));
  e.push_back(hi);
  e.front() = lo - (hi - lo) / 1000;
  e.back() = hi + (hi - lo) / 1000;
  return e;
}

struct Expected {
  double rsquared, slope, truncated;
};

// The fit from its definitions: each k in the one interval (e[j], e[j+1]]
// that holds it, x and p per bin, then the normal equations in long double.
Expected Reference(const std::vector<double>& k, unsigned B) {
  const double lo = *std::min_element(k.begin(), k.end());
  const double hi = *std::max_element(k.begin(), k.end());
  const std::vector<double> e = RCutEdges(lo, hi, B);
  std::vector<long double> sum(B, 0), count(B, 0);
  for (double v : k) {
    int bins = 0;
    for (unsigned j = 0; j < B; ++j)
      if (e[j] < v && v <= e[j + 1]) {
        sum[j] += v;
        count[j] += 1;
        ++bins;
      }
    EXPECT_EQ(bins, 1) << "k " << v;
  }
  std::vector<long double> X(B), Y(B), x(B);
  for (unsigned j = 0; j < B; ++j) {
    const long double b0 = lo + j * ((hi - lo) / B), b1 = j + 1 == B ? hi : lo + (j + 1) * ((hi - lo) / B);
    x[j] = count[j] > 0 && sum[j] != 0 ? sum[j] / count[j] : (b0 + b1) / 2;
    X[j] = std::log10(x[j]);
    Y[j] = std::log10(count[j] / k.size() + 1e-9L);
  }
  long double mX = 0, mY = 0, mx = 0;
  for (unsigned j = 0; j < B; ++j) mX += X[j] / B, mY += Y[j] / B, mx += x[j] / B;
  long double sXX = 0, sXY = 0, sYY = 0, sxx = 0, sXx = 0, sxY = 0;
  for (unsigned j = 0; j < B; ++j) {
    sXX += (X[j] - mX) * (X[j] - mX);
    sXY += (X[j] - mX) * (Y[j] - mY);
    sYY += (Y[j] - mY) * (Y[j] - mY);
    sxx += (x[j] - mx) * (x[j] - mx);
    sXx += (X[j] - mX) * (x[j] - mx);
    sxY += (x[j] - mx) * (Y[j] - mY);
  }
  // [sXX sXx; sXx sxx] (a, b) = (sXY, sxY)
  const long double det = sXX * sxx - sXx * sXx;
  const long double a = (sXY * sxx - sXx * sxY) / det, b = (sXX * sxY - sXx * sXY) / det;
  const long double r2 = (a * sXY + b * sxY) / sYY;
  Expected out;
  out.rsquared = static_cast<double>(sXY * sXY / (sXX * sYY));
  out.slope = static_cast<double>(sXY / sXX);
  out.truncated = B > 3 ? static_cast<double>(1 - (1 - r2) * (B - 1) / (B - 3)) : kNaN;
  return out;
}

// Both NaN, or within `tolerance`.
::testing::AssertionResult Near(double got, double want, double tolerance) {
  if (std::isnan(want) ? std::isnan(got) : std::fabs(got - want) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " for " << want;
}

// ------------------------------------------------------------- the vectors

std::vector<double> PowerLaw(unsigned n, double scale, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(1e-3, 1.0);
  std::vector<double> k;
  for (unsigned i = 0; i < n; ++i) k.push_back(scale * std::pow(u(rng), -1 / 1.6));
  return k;
}

std::vector<double> Uniform(unsigned n, double lo, double hi, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> k;
  for (unsigned i = 0; i < n; ++i) k.push_back(u(rng));
  return k;
}

// Integers 0 .. top: with top a multiple of B every inner edge is one of
// them, and so is the minimum, inside the first bin only by the widening.
std::vector<double> Integers(unsigned n, int top, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> u(0, top);
  std::vector<double> k = {0.0, static_cast<double>(top)};
  while (k.size() < n) k.push_back(u(rng));
  return k;
}

struct GeneratedCase {
  const char* name;
  std::vector<double> k;
  unsigned breaks;
};

TEST(ScaleFreeFit, AgreesWithTheDefinitionsOnGeneratedConnectivities) {
  const GeneratedCase cases[] = {
      {"power law", PowerLaw(2000, 3.0, 1), 10},
      {"power law, large k", PowerLaw(5000, 250.0, 2), 10},
      {"power law, 20 bins", PowerLaw(800, 1.0, 3), 20},
      {"uniform", Uniform(300, 0.0, 50.0, 4), 10},
      {"uniform, narrow", Uniform(300, 40.0, 41.0, 5), 10},
      {"uniform, 4 bins", Uniform(50, 2.0, 9.0, 6), 4},
      {"ties, at the edges", Integers(200, 20, 7), 10},
      {"ties, at the edges, 5 bins", Integers(400, 5, 8), 5},
      {"few ties", Integers(40, 100, 9), 10},
      {"three bins", PowerLaw(100, 1.0, 10), 3},
      {"two bins", Uniform(30, 1.0, 2.0, 11), 2},
  };
  for (const GeneratedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected want = Reference(c.k, c.breaks);
    const FitRow got = ScaleFreeFit(c.k.data(), c.k.size(), c.breaks);
    EXPECT_TRUE(Near(got.rsquared, want.rsquared, 1e-9));
    EXPECT_TRUE(Near(got.slope, want.slope, 1e-9));
    EXPECT_TRUE(Near(got.truncatedRsquared, want.truncated, 1e-9));

    std::vector<double> sorted = c.k;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    long double sum = 0, squares = 0;
    for (double v : c.k) sum += v, squares += static_cast<long double>(v) * v;
    const double mean = static_cast<double>(sum / n);
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    EXPECT_TRUE(Near(got.meanK, mean, 1e-12 * mean));
    EXPECT_EQ(got.medianK, median);
    EXPECT_EQ(got.maxK, sorted.back());
    EXPECT_TRUE(Near(got.density, static_cast<double>(sum / (n * (n - 1.0L))), 1e-12 * got.density));
    const double N = static_cast<double>(n);
    const double centralization = N * (sorted.back() - mean) / ((N - 1) * (N - 2));
    EXPECT_TRUE(Near(got.centralization, centralization, 1e-12 * centralization));
    const double heterogeneity = static_cast<double>(std::sqrt(n * squares / (sum * sum) - 1));
    EXPECT_TRUE(Near(got.heterogeneity, heterogeneity, 1e-10 * heterogeneity));
  }
}

// A permutation of k is the same k.
TEST(ScaleFreeFit, DoesNotDependOnTheOrderOfTheGenes) {
  std::vector<double> k = PowerLaw(501, 2.0, 12);
  const FitRow a = ScaleFreeFit(k.data(), k.size(), 10);
  std::reverse(k.begin(), k.end());
  const FitRow b = ScaleFreeFit(k.data(), k.size(), 10);
  EXPECT_EQ(a.rsquared, b.rsquared);
  EXPECT_EQ(a.slope, b.slope);
  EXPECT_EQ(a.medianK, b.medianK);
}

// --------------------------------------------------------- worked by hand

// log10(x) and log10(p + 1e-9) of three bins, fitted in 40 digits.
struct HandCase {
  const char* name;
  std::vector<double> k;
  double rsquared, slope;
  double mean, median, max, density, centralization, heterogeneity;
};

TEST(ScaleFreeFit, MatchesHandWorkedBins) {
  const HandCase cases[] = {
      // edges 0.994, 3, 5, 7.006: 3 and 5 close the first two bins;
      // x = 2, 5, 7 and p = 4/6, 1/6, 1/6
      {"at the edges", {3, 1, 5, 1, 7, 3}, 0.9326702155137629969, -1.1921839059437920718,
       10.0 / 3, 3, 7, 2.0 / 3, 1.1, std::sqrt(0.41)},
      // edges -0.006, 2, 4, 6.006, midpoints 1, 3, 5: the first bin's mean
      // is 0 and the second is empty, so x = 1, 3, 6 and p = 1/2, 0, 1/2
      {"midpoints", {0, 6, 0, 6}, 0.016783231310411434759, -1.6581950352631042871,
       3, 3, 6, 1, 2, 1},
  };
  for (const HandCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FitRow got = ScaleFreeFit(c.k.data(), c.k.size(), 3);
    EXPECT_NEAR(got.rsquared, c.rsquared, 1e-12);
    EXPECT_NEAR(got.slope, c.slope, 1e-12);
    EXPECT_TRUE(std::isnan(got.truncatedRsquared));  // three bins, three parameters
    EXPECT_NEAR(got.meanK, c.mean, 1e-12);
    EXPECT_EQ(got.medianK, c.median);
    EXPECT_EQ(got.maxK, c.max);
    EXPECT_NEAR(got.density, c.density, 1e-12);
    EXPECT_NEAR(got.centralization, c.centralization, 1e-12);
    EXPECT_NEAR(got.heterogeneity, c.heterogeneity, 1e-12);
  }
}

// ------------------------------------------------------------- degenerate

struct EdgeCase {
  const char* name;
  std::vector<double> k;
  FitRow want;  // power unused
};

FitRow Row(double rsq, double slope, double trunc, double mean, double median, double max,
           double density, double centralization, double heterogeneity) {
  FitRow r;
  r.rsquared = rsq, r.slope = slope, r.truncatedRsquared = trunc;
  r.meanK = mean, r.medianK = median, r.maxK = max;
  r.density = density, r.centralization = centralization, r.heterogeneity = heterogeneity;
  return r;
}

// Equal k put every x at k: log10(x) is constant and, as lm does, the fit
// drops it (R^2 0, slope NaN, the adjusted R^2 of an intercept alone 0).
// A bin x of 0 has no log: no fit. A denominator of 0 gives NaN.
TEST(ScaleFreeFit, DegenerateConnectivitiesGiveDefinedRows) {
  const EdgeCase cases[] = {
      {"no genes", {}, Row(kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN)},
      {"one gene, k 0", {0}, Row(kNaN, kNaN, kNaN, 0, 0, 0, kNaN, kNaN, kNaN)},
      {"one gene", {3}, Row(0, kNaN, 0, 3, 3, 3, kNaN, kNaN, 0)},
      {"two genes, equal", {2, 2}, Row(0, kNaN, 0, 2, 2, 2, 2, kNaN, 0)},
      {"equal, sum not exact", {0.1, 0.1, 0.1}, Row(0, kNaN, 0, 0.1, 0.1, 0.1, 0.05, 0, 0)},
      {"every k 0", {0, 0, 0, 0}, Row(kNaN, kNaN, kNaN, 0, 0, 0, 0, 0, kNaN)},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FitRow got = ScaleFreeFit(c.k.data(), c.k.size(), 10);
    EXPECT_TRUE(Near(got.rsquared, c.want.rsquared, 1e-12));
    EXPECT_TRUE(Near(got.slope, c.want.slope, 0));
    EXPECT_TRUE(Near(got.truncatedRsquared, c.want.truncatedRsquared, 1e-12));
    EXPECT_TRUE(Near(got.meanK, c.want.meanK, 1e-15));
    EXPECT_TRUE(Near(got.medianK, c.want.medianK, 0));
    EXPECT_TRUE(Near(got.maxK, c.want.maxK, 0));
    EXPECT_TRUE(Near(got.density, c.want.density, 1e-15));
    EXPECT_TRUE(Near(got.centralization, c.want.centralization, 0));
    EXPECT_TRUE(Near(got.heterogeneity, c.want.heterogeneity, 1e-12));
  }
}

// The same count in every bin: y is constant, R^2 is 0 / 0.
TEST(ScaleFreeFit, EqualCountsHaveNoRsquared) {
  const std::vector<double> k = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const FitRow got = ScaleFreeFit(k.data(), k.size(), 10);
  EXPECT_TRUE(std::isnan(got.rsquared));
  EXPECT_EQ(got.slope, 0);
  EXPECT_TRUE(std::isnan(got.truncatedRsquared));
}

// ------------------------------------------------------------------- names

TEST(NetworkTypes, NamesRoundTripAndNothingElseIsOne) {
  const NetworkType all[] = {NetworkType::kUnsigned, NetworkType::kSigned, NetworkType::kHybrid};
  const char* names[] = {"unsigned", "signed", "hybrid"};
  for (int t = 0; t < 3; ++t) {
    EXPECT_STREQ(NetworkTypeName(all[t]), names[t]);
    NetworkType got = NetworkType::kSigned;
    EXPECT_TRUE(NetworkTypeOf(names[t], got));
    EXPECT_EQ(got, all[t]);
  }
  for (const char* bad : {"", "Signed", "signed ", "unsign", "hybrids", "signed hybrid"}) {
    NetworkType got = NetworkType::kHybrid;
    EXPECT_FALSE(NetworkTypeOf(bad, got)) << bad;
    EXPECT_EQ(got, NetworkType::kHybrid);
  }
}

TEST(ScanGrid, DefaultsAreTheIssuesGridWithCecalcsThresholds) {
  const ScanGrid grid = ScanGrid::Defaults();
  EXPECT_EQ(grid.powers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16, 18, 20}));
  const char* texts[] = {"0.50", "0.55", "0.60", "0.65", "0.70", "0.75", "0.80", "0.85", "0.90", "0.95"};
  const DValue literals[] = {0.5f, 0.55f, 0.6f, 0.65f, 0.7f, 0.75f, 0.8f, 0.85f, 0.9f, 0.95f};
  ASSERT_EQ(grid.thresholds.size(), 10u);
  for (size_t t = 0; t < 10; ++t) {
    // what cecalc -s reads for the decimal
    EXPECT_EQ(grid.thresholds[t], NarrowToDValue(std::strtod(texts[t], nullptr))) << texts[t];
    EXPECT_EQ(grid.thresholds[t], literals[t]) << texts[t];
  }
  EXPECT_EQ(grid.breaks, 10u);
  EXPECT_EQ(grid.rsquaredCut, 0.85);
  EXPECT_EQ(grid.network, NetworkType::kUnsigned);
}

// ------------------------------------------------------------- summarizing

// Six genes at four powers: a rising fit with R^2 0.956 (not scale-free),
// every k 0 (no fit), every k equal (R^2 0, no slope), a falling fit with
// R^2 0.933. Largest |r|: one gene with no pair, two exactly at a cut.
struct Summary : ::testing::Test {
  ScanGrid grid;
  ScanTallies t;
  void SetUp() override {
    grid.powers = {1, 2, 3, 4};
    grid.thresholds = {0.5f, 0.8f};
    grid.breaks = 3;
    t = ScanTallies::For(6, grid);
    const double k[4][6] = {{1, 5, 5, 7, 7, 7}, {0, 0, 0, 0, 0, 0}, {4, 4, 4, 4, 4, 4},
                            {3, 1, 5, 1, 7, 3}};
    for (size_t p = 0; p < 4; ++p)
      for (size_t i = 0; i < 6; ++i)
        t.k[i * 4 + p] = static_cast<unsigned __int128>(k[p][i]) << kScanFractionBits;
    t.largest = {0.9f, 0.7f, -1.0f, CorrCut(0.5f, 2), 0.5f, 0.95f};
    // a count that tells which cut it belongs to
    for (size_t c = 0; c < t.cuts.size(); ++c)
      t.pairsOver[c] = static_cast<uint64_t>(std::lround(t.cuts[c] * 1e6));
  }
};

TEST_F(Summary, FitsEveryPowerOfTheTallies) {
  const ScanResult r = SummarizeScan(t, grid);
  ASSERT_EQ(r.fit.size(), 4u);
  const double k4[] = {3, 1, 5, 1, 7, 3};
  const FitRow direct = ScaleFreeFit(k4, 6, 3);
  for (size_t p = 0; p < 4; ++p) EXPECT_EQ(r.fit[p].power, grid.powers[p]);
  EXPECT_NEAR(r.fit[0].rsquared, 0.9561042831428111070, 1e-12);
  EXPECT_NEAR(r.fit[0].slope, 0.5223065009245625889, 1e-12);
  EXPECT_TRUE(std::isnan(r.fit[1].rsquared));
  EXPECT_EQ(r.fit[2].rsquared, 0);
  EXPECT_EQ(r.fit[3].rsquared, direct.rsquared);
  EXPECT_EQ(r.fit[3].slope, direct.slope);
  EXPECT_EQ(r.fit[3].meanK, 10.0 / 3);
}

TEST_F(Summary, CountsTheLinksAndLinkedGenesOfEveryCut) {
  const ScanResult r = SummarizeScan(t, grid);
  // power, threshold, genes whose largest |r| is above the cut
  const struct {
    int power;
    DValue threshold;
    uint64_t linked;
  } want[] = {{1, 0.5f, 4}, {1, 0.8f, 2}, {2, 0.5f, 2}, {2, 0.8f, 2},
              {3, 0.5f, 2}, {3, 0.8f, 1}, {4, 0.5f, 2}, {4, 0.8f, 1}};
  ASSERT_EQ(r.cuts.size(), 8u);
  for (size_t c = 0; c < 8; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(r.cuts[c].power, want[c].power);
    EXPECT_EQ(r.cuts[c].threshold, want[c].threshold);
    EXPECT_EQ(r.cuts[c].cut, CorrCut(want[c].threshold, want[c].power));
    EXPECT_EQ(r.cuts[c].links, static_cast<uint64_t>(std::lround(r.cuts[c].cut * 1e6)));
    EXPECT_EQ(r.cuts[c].linkedGenes, want[c].linked);
  }
}

TEST_F(Summary, SuggestsTheLowestFallingFitAtTheCut) {
  // 0.95: the rising fit reaches it, the falling one does not; 0: NaN and
  // a missing slope still never qualify
  const struct {
    double cut;
    int suggested;
  } cases[] = {{0.85, 4}, {0.9326, 4}, {0.9327, 0}, {0.95, 0}, {0, 4}};
  for (const auto& c : cases) {
    grid.rsquaredCut = c.cut;
    EXPECT_EQ(SummarizeScan(t, grid).suggested, c.suggested) << c.cut;
  }
  // power 2 falling as power 4 does: the lowest of the two
  grid.rsquaredCut = 0.85;
  for (size_t i = 0; i < 6; ++i) t.k[i * 4 + 1] = t.k[i * 4 + 3];
  EXPECT_EQ(SummarizeScan(t, grid).suggested, 2);
}

TEST_F(Summary, RefusesTalliesOfAnotherGrid) {
  grid.thresholds.push_back(0.9f);
  EXPECT_THROW(SummarizeScan(t, grid), std::invalid_argument);
}

}  // namespace
}  // namespace vantor
