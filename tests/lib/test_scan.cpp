// The scan's tallies: connectivities against a double-precision sum of the
// adjacencies, the same bits on every path, the links of every cut as the
// links sink finds them, and parts that add up to the whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/corr_widths.h"
#include "support/gene_table.h"
#include "vantor_corr_pool.h"
#include "vantor_scan.h"
#include "vantor_scan_terms.h"

namespace vantor {
namespace {

using testing_support::RandomGenes;
using testing_support::TableShape;
using testing_support::Widths;

struct Table {
  Gene* genes;
  uint64_t n;
  explicit Table(const TableShape& s) : genes(RandomGenes(s)), n(s.n) {}
  ~Table() { FreeGenes(genes); }
};

ScanGrid SmallGrid(NetworkType network) {
  ScanGrid grid;
  grid.powers = {1, 2, 3, 6, 11, 20};
  grid.thresholds = {0.3f, 0.5f, 0.8f, 0.95f};
  grid.network = network;
  return grid;
}

ScanTallies Tallies(const Table& t, const ScanGrid& grid, unsigned width, UValue threads,
                    uint64_t tileRows = 0) {
  CorrRun run = CorrRun::For(t.genes, t.n, threads, 1, 0.95f);
  run.width = width;
  run.tileRows = tileRows;
  ScanTallies tallies = ScanTallies::For(t.n, grid);
  {
    ScanSink sink(grid, tallies);
    RunCorrPool(run, {&sink});
  }
  return tallies;
}

// The test's own definedness: at least three joint samples, neither gene
// constant over them.
bool Defined(const Gene& a, const Gene& b) {
  std::vector<DValue> x, y;
  for (UValue k = 0; k < a.count; ++k)
    if (a.valid[k] && b.valid[k]) {
      x.push_back(a.values[k]);
      y.push_back(b.values[k]);
    }
  if (x.size() < 3) return false;
  bool xv = false, yv = false;
  for (size_t k = 1; k < x.size(); ++k) {
    xv = xv || x[k] != x[0];
    yv = yv || y[k] != y[0];
  }
  return xv && yv;
}

double DoubleBase(NetworkType network, const Gene& a, const Gene& b) {
  const double r = PearsonCorr(&a, &b);
  if (std::isnan(r) || !Defined(a, b)) return 0;
  const double c = std::max(-1.0, std::min(1.0, r));
  if (network == NetworkType::kUnsigned) return std::fabs(c);
  if (network == NetworkType::kSigned) return (1 + c) / 2;
  return c > 0 ? c : 0;
}

TEST(ScanTallies, ConnectivityAgreesWithDoublePrecisionSums) {
  struct Shape {
    UValue samples;
    double missing;
  };
  // 200 samples: weak correlations, whose 20th powers are near 1e-20
  for (const Shape& shape : {Shape{24, 0.0}, Shape{24, 0.05}, Shape{24, 0.5}, Shape{200, 0.0}})
    for (NetworkType network :
         {NetworkType::kUnsigned, NetworkType::kSigned, NetworkType::kHybrid}) {
      const double missing = shape.missing;
      const Table t(TableShape{90, shape.samples, missing, false,
                               7u + static_cast<uint32_t>(missing * 100) + shape.samples});
      const ScanGrid grid = SmallGrid(network);
      const ScanTallies tallies = Tallies(t, grid, Widths().back(), 4);
      for (uint64_t i = 0; i < t.n; ++i)
        for (size_t p = 0; p < grid.powers.size(); ++p) {
          double want = 0;
          for (uint64_t j = 0; j < t.n; ++j)
            if (j != i) want += std::pow(DoubleBase(network, t.genes[i], t.genes[j]), grid.powers[p]);
          const double got = tallies.Connectivity(i, p);
          // 1e-6 relative, or the rounding's own bound where k is smaller
          // than any of these tables gives: each of the n - 1 terms is
          // within 2^-97 of its adjacency
          const double rounding = std::ldexp(static_cast<double>(t.n - 1), -97);
          EXPECT_NEAR(got, want, std::max(1e-6 * want, rounding))
              << NetworkTypeName(network) << " missing " << missing << " gene " << i << " power "
              << grid.powers[p];
        }
    }
}

bool SameTallies(const ScanTallies& a, const ScanTallies& b) {
  return a.k == b.k && a.pairsOver == b.pairsOver &&
         std::memcmp(a.largest.data(), b.largest.data(), a.largest.size() * sizeof(DValue)) == 0;
}

TEST(ScanTallies, SameBitsOnEveryPath) {
  std::vector<unsigned> widths = Widths();
  widths.insert(widths.begin(), 0u);
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    const UValue n = 20 + seed * 23, K = seed % 3 == 0 ? 3 : 5 + seed * 3;
    const Table t(TableShape{n, K, seed % 2 ? 0.1 : 0.0, seed % 4 == 1, seed});
    const NetworkType network = static_cast<NetworkType>(seed % 3);
    const ScanGrid grid = SmallGrid(network);
    const ScanTallies reference = Tallies(t, grid, 0, 1);
    for (unsigned width : widths)
      for (UValue threads : {1u, 7u, 64u})
        for (uint64_t tileRows : {uint64_t{0}, uint64_t{1}, uint64_t{5}})
          EXPECT_TRUE(SameTallies(reference, Tallies(t, grid, width, threads, tileRows)))
              << "seed " << seed << " width " << width << " threads " << threads << " rows "
              << tileRows;
  }
}

// Windows of every column, and windows that move along the panels (flushed
// as they go, when full and when a worker is done): the same tallies.
TEST(ScanTallies, MovingWindowsGiveTheSameTallies) {
  // 96 samples: panels, and so windows, of about 800 columns
  const Table t(TableShape{2100, 96, 0.05, false, 41});
  const ScanGrid grid = SmallGrid(NetworkType::kUnsigned);
  const ScanTallies whole = Tallies(t, grid, Widths().back(), 7);
  const ScanWindowSizes saved = scanWindowSizes;
  scanWindowSizes = ScanWindowSizes{0, 0};
  for (UValue threads : {1u, 7u})
    for (uint64_t tileRows : {uint64_t{0}, uint64_t{3}})
      EXPECT_TRUE(SameTallies(whole, Tallies(t, grid, Widths().back(), threads, tileRows)))
          << threads << " " << tileRows;
  scanWindowSizes = saved;
  EXPECT_TRUE(SameTallies(whole, Tallies(t, grid, 0, 3)));
  // one thread's window of every column fills (4096 terms in a column) and
  // is added on the way
  const Table wide(TableShape{4300, 6, 0.0, false, 43});
  const ScanTallies filled = Tallies(wide, grid, Widths().back(), 1);
  scanWindowSizes = ScanWindowSizes{0, 0};
  EXPECT_TRUE(SameTallies(filled, Tallies(wide, grid, Widths().back(), 7)));
  scanWindowSizes = saved;
}

// The links sink's links at each cut of the grid: as many pairs as the
// tallies count over it, and the genes with one exactly those whose
// largest |r| is over it.
TEST(ScanTallies, CutsCountWhatTheLinksSinkKeeps) {
  const Table t(TableShape{150, 16, 0.1, true, 99});
  const ScanGrid grid = SmallGrid(NetworkType::kUnsigned);
  const ScanTallies tallies = Tallies(t, grid, Widths().back(), 3);
  for (int power : grid.powers)
    for (DValue threshold : grid.thresholds) {
      RowLinksOwner rows(t.n);
      CorrLinksSink links(rows.rows);
      RunCorrPool(CorrRun::For(t.genes, t.n, 3, power, threshold), {&links});
      uint64_t count = 0;
      std::vector<bool> linked(t.n, false);
      for (uint64_t i = 0; i < t.n; ++i)
        ForEachLink(rows.rows[i], i, [&](uint64_t j, CValue) {
          ++count;
          linked[i] = linked[j] = true;
        });
      const DValue cut = CorrCut(threshold, power);
      const size_t c = static_cast<size_t>(
          std::lower_bound(tallies.cuts.begin(), tallies.cuts.end(), cut) - tallies.cuts.begin());
      ASSERT_LT(c, tallies.cuts.size());
      EXPECT_EQ(tallies.pairsOver[c], count) << power << " " << threshold;
      for (uint64_t i = 0; i < t.n; ++i)
        EXPECT_EQ(linked[i], tallies.largest[i] > cut) << "gene " << i;
    }
}

// Dense cuts, many of them sharing a slot of the counting table: each
// cut's pairs as a plain count of the correlations over it.
TEST(ScanTallies, DenseCutsCountEveryPairOverThem) {
  const Table t(TableShape{200, 10, 0.05, false, 41});
  ScanGrid grid = SmallGrid(NetworkType::kHybrid);
  grid.powers = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 50, 100};
  grid.thresholds.clear();
  for (int k = 1; k <= 200; ++k) grid.thresholds.push_back(static_cast<DValue>(k / 200.0));
  const ScanTallies tallies = Tallies(t, grid, Widths().back(), 5);
  std::vector<DValue> magnitudes;
  for (uint64_t i = 0; i < t.n; ++i)
    for (uint64_t j = i + 1; j < t.n; ++j)
      magnitudes.push_back(std::fabs(PearsonCorr(&t.genes[i], &t.genes[j])));
  ASSERT_GT(tallies.cuts.size(), 1000u);
  for (size_t c = 0; c < tallies.cuts.size(); ++c) {
    uint64_t over = 0;
    for (DValue a : magnitudes) over += a > tallies.cuts[c];
    ASSERT_EQ(tallies.pairsOver[c], over) << "cut " << tallies.cuts[c];
  }
}

TEST(ScanTallies, PartsOfTheRowsAddUpToTheWhole) {
  const Table t(TableShape{120, 12, 0.05, false, 5});
  const ScanGrid grid = SmallGrid(NetworkType::kSigned);
  const ScanTallies whole = Tallies(t, grid, 0, 2);
  struct Rows : CorrRowSource {
    uint64_t next, end;
    bool Next(uint64_t& row) override { return next < end && (row = next++, true); }
  };
  ScanTallies sum = ScanTallies::For(t.n, grid);
  for (uint64_t from : {uint64_t{0}, uint64_t{37}, uint64_t{90}}) {
    Rows rows;
    rows.next = from;
    rows.end = from == 0 ? 37 : from == 37 ? 90 : t.n;
    ScanTallies part = ScanTallies::For(t.n, grid);
    {
      ScanSink sink(grid, part);
      RunCorrPool(CorrRun::For(t.genes, t.n, 3, 1, 0.95f), rows, {&sink});
    }
    sum.Add(part);
  }
  EXPECT_TRUE(SameTallies(whole, sum));
}

// Signed adjacencies: a pair without a correlation adds nothing, a pair
// whose correlation is exactly 0 adds 0.5^b.
TEST(ScanTallies, SignedCountsOnlyPairsWithACorrelation) {
  const std::vector<DValue> values = {1, -1, 1, -1, 1, 1, -1, -1, 5, 5, 5, 5, 1, 2, 3, 4};
  std::vector<unsigned char> valid(16, 1);
  valid[12] = valid[13] = 0;  // gene 4 has two samples left
  Gene* genes = testing_support::MakeGenes(values, valid, 4, 4);
  ScanGrid grid = SmallGrid(NetworkType::kSigned);
  grid.powers = {1, 3};
  ScanTallies tallies = ScanTallies::For(4, grid);
  {
    ScanSink sink(grid, tallies);
    RunCorrPool(CorrRun::For(genes, 4, 1, 1, 0.95f), {&sink});
  }
  EXPECT_EQ(PearsonCorr(&genes[0], &genes[1]), 0.0f);
  EXPECT_EQ(tallies.Connectivity(0, 0), 0.5);
  EXPECT_EQ(tallies.Connectivity(1, 1), 0.125);
  for (size_t p = 0; p < 2; ++p) {
    EXPECT_EQ(tallies.Connectivity(2, p), 0.0);
    EXPECT_EQ(tallies.Connectivity(3, p), 0.0);
  }
  FreeGenes(genes);
}

std::vector<unsigned> TermWidths() {
  std::vector<unsigned> widths = {0};
  for (unsigned width : {8u, 16u})
    if (CorrWidthRuns(width)) widths.push_back(width);
  return widths;
}

// high * 2^-50 + low * 2^-96 of a term's two words, in units of 2^-96.
__int128 TermUnits(uint64_t high, uint64_t low) {
  return (static_cast<__int128>(high) << 46) + static_cast<int64_t>(low);
}

// Each term is round(base^b * 2^96), ties to even, base^b made by repeated
// multiplication, at every width and for 1 to 4 rows at once: tiny terms
// keep their digits, and the window holds the terms of every row with the
// bias of each.
TEST(ScanTerms, TermsRoundToTheUnitAtEveryWidth) {
  std::mt19937 rng(3);
  const std::vector<double> odd = {0.0, 1.0, std::ldexp(1.0, -51), std::ldexp(3.0, -51),
                                   std::ldexp(1.0, -60), 0.5, std::nextafter(1.0, 0.0),
                                   std::ldexp(1.0, -97), std::ldexp(3.0, -97), 1e-20,
                                   std::nextafter(std::ldexp(1.0, -51), 1.0), 0.01, 0.003};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const uint64_t m = 203, stride = m + 5;
  std::vector<std::vector<double>> base(kScanMostRows);
  for (unsigned r = 0; r < kScanMostRows; ++r) {
    base[r] = odd;
    std::rotate(base[r].begin(), base[r].begin() + r, base[r].end());
    while (base[r].size() < m) base[r].push_back(std::pow(unit(rng), 1 + rng() % 4));
  }
  const std::vector<int> slot = {-1, 0, -1, 1, -1, -1, 2};  // powers 1, 3 and 6
  // per row and power, the exact units of each column's term and of the row
  std::vector<__int128> want(kScanMostRows * 3 * m, 0), wantRows(kScanMostRows * 3, 0);
  for (unsigned r = 0; r < kScanMostRows; ++r)
    for (uint64_t t = 0; t < m; ++t) {
      double x = base[r][t];
      for (size_t b = 1; b < slot.size(); x *= base[r][t], ++b) {
        if (slot[b] < 0) continue;
        const uint64_t p = static_cast<uint64_t>(slot[b]);
        const __int128 q = static_cast<__int128>(std::nearbyint(std::ldexp(x, kScanFractionBits)));
        want[(r * 3 + p) * m + t] = q;
        wantRows[r * 3 + p] += q;
      }
    }
  const double* bases[kScanMostRows];
  for (unsigned r = 0; r < kScanMostRows; ++r) bases[r] = base[r].data();
  for (unsigned rows = 1; rows <= kScanMostRows; ++rows)
    for (unsigned width : TermWidths())
      for (uint64_t count : {m, uint64_t{37}, uint64_t{3}}) {
        // the window is added to: it starts at 7 everywhere
        std::vector<uint64_t> window(6 * stride, 7), sums(kScanMostRows * 6, 99);
        ScanTermsFor(width).powers(bases, rows, count, slot.data(), 6, window.data(), stride,
                                   sums.data(), 3);
        if (count == m) {
          for (uint64_t p = 0; p < 3; ++p) {
            for (uint64_t t = 0; t < m; ++t) {
              const uint64_t high = window[p * stride + t] - 7 - rows * kScanHighBias;
              const uint64_t low = window[(3 + p) * stride + t] - 7 - rows * kScanLowBias;
              __int128 terms = 0;
              for (unsigned r = 0; r < rows; ++r) terms += want[(r * 3 + p) * m + t];
              EXPECT_TRUE(TermUnits(high, low) == terms) << width << " rows " << rows << " power " << p << " column " << t;
            }
            for (unsigned r = 0; r < rows; ++r)
              EXPECT_TRUE(TermUnits(sums[r * 6 + p], sums[r * 6 + 3 + p]) == wantRows[r * 3 + p])
                  << width << " rows " << rows << " row " << r << " power " << p;
            // past the columns given, nothing written
            EXPECT_EQ(window[p * stride + m], 7u);
            EXPECT_EQ(window[(3 + p) * stride + m], 7u);
          }
          // a single term's low word stays within 2^45 either way
          for (uint64_t p = 0; p < 3 && rows == 1; ++p)
            for (uint64_t t = 0; t < m; ++t) {
              const int64_t low =
                  static_cast<int64_t>(window[(3 + p) * stride + t] - 7 - kScanLowBias);
              EXPECT_LE(low < 0 ? -low : low, int64_t{1} << 45) << p << " " << t;
            }
        }
        std::vector<uint64_t> reference(6 * stride, 7), referenceSums(kScanMostRows * 6, 0);
        ScanTermsFor(0).powers(bases, rows, count, slot.data(), 6, reference.data(), stride,
                               referenceSums.data(), 3);
        EXPECT_EQ(window, reference) << width << " " << count;
        for (unsigned x = 0; x < rows * 6; ++x) EXPECT_EQ(sums[x], referenceSums[x]) << width << " " << count;
      }
}

// The bases, the largest |r| and the cut slots of odd correlations, at
// every width.
TEST(ScanTerms, BasesAndLargestAtEveryWidth) {
  std::vector<float> c = {0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -3.0f, NAN, 0.25f, -0.75f, INFINITY};
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> r(-1.0f, 1.0f);
  while (c.size() < 203) c.push_back(r(rng));
  for (int network = 0; network < 3; ++network)
    for (unsigned width : TermWidths()) {
      std::vector<double> base(c.size());
      EXPECT_TRUE(ScanTermsFor(width).base(c.data(), c.size(), network, base.data()));
      EXPECT_FALSE(ScanTermsFor(width).base(c.data() + 2, c.size() - 2, network, base.data() + 2));
      for (size_t t = 0; t < c.size(); ++t) {
        const double v = std::max(-1.0, std::min(1.0, static_cast<double>(c[t])));
        const double want = std::isnan(c[t]) ? 0
                            : network == 0  ? std::fabs(v)
                            : network == 1  ? (1 + v) / 2
                                            : (v > 0 ? v : 0);
        EXPECT_EQ(base[t], want) << network << " " << width << " " << c[t];
      }
      std::vector<float> col(c.size(), 0.5f);
      const float most = ScanTermsFor(width).largest(c.data(), c.size(), col.data(), 0.1f);
      EXPECT_EQ(most, INFINITY);
      for (size_t t = 0; t < c.size(); ++t)
        EXPECT_EQ(col[t], std::isnan(c[t]) ? 0.5f : std::max(0.5f, std::fabs(c[t]))) << t;
      EXPECT_EQ(ScanTermsFor(width).largest(c.data() + 6, 1, col.data(), -1.0f), -1.0f);
      // the slots above 0.25 by 2^12 ulps, up to slot 100
      const float least = 0.25f;
      uint32_t leastBits;
      std::memcpy(&leastBits, &least, sizeof leastBits);
      std::vector<uint32_t> slots(c.size());
      ScanTermsFor(width).slots(c.data(), c.size(), leastBits, 12, 100, slots.data());
      for (size_t t = 0; t < c.size(); ++t) {
        const float a = std::fabs(c[t]);
        uint32_t bits;
        std::memcpy(&bits, &a, sizeof bits);
        const uint32_t want = std::isnan(a) || !(a > least)
                                  ? 0
                                  : std::min<uint32_t>(((bits - leastBits) >> 12) + 1, 100);
        EXPECT_EQ(slots[t], want) << width << " " << c[t];
      }
    }
}

}  // namespace
}  // namespace vantor
