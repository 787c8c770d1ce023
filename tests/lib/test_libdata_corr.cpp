// Pearson correlation, the integer power, the cut, the cell rules and the
// single-threaded correlation matrix with its link tallies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/cell_matrix.h"
#include "support/double_corr.h"
#include "support/float_bits.h"
#include "support/genes_fixture.h"
#include "vantor_libdata.h"

using namespace vantor;
using vantor::testing_support::CellMatrix;
using vantor::testing_support::DoublePearson;
using vantor::testing_support::FromBits;
using vantor::testing_support::Genes;

namespace {

// In gene rows given without a flag table this value stands for a missing sample; with a table the
// flags decide, and a NaN can be flagged valid.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The two-gene fixture lives until the call returns, so the gene pointers stay valid for the
// computation. Without a flag table, the NaN entries count as missing.
DValue Corr(const std::vector<float>& x, const std::vector<float>& y) {
  Genes g({x, y});
  return PearsonCorr(g[0], g[1]);
}

// Pairs whose single-precision correlation is exactly the given value (the
// moments are exact integers in these samples).
const std::vector<float> kEighthX = {1, 4, 6, 5, 6, 1, 7, 2};  // c = 0.125
// Both genes sum to 32 over 8 samples and have a sum of squared deviations of 168 - 128 = 40. The
// products sum to 133, so the covariance term is 133 - 128 = 5 and c = 5 / 40 = 0.125.
const std::vector<float> kEighthY = {0, 5, 3, 8, 3, 4, 3, 6};
const std::vector<float> kMinusEighthX = {7, 4, 3, 5, 3, 3, 2, 1};  // c = -0.125
const std::vector<float> kMinusEighthY = {4, 8, 4, 5, 6, 3, 3, 7};
const std::vector<float> kHalfX = {9, 5, 4, 2};  // c = 0.5
const std::vector<float> kHalfY = {7, 6, 9, 2};
const std::vector<float> kThreeQX = {1, 8, 2, 6, 0, 0, 9, 2};  // c = -0.75
// The sums are 28 and 32, the squared deviations 92 for both genes, and the cross term 43 - 112 =
// -69, so c = -69 / 92 = -0.75. Changing one sample breaks the exactness that the strict threshold
// tests below depend on.
const std::vector<float> kThreeQY = {9, 2, 0, 1, 7, 7, 0, 6};
const std::vector<float> kOneX = {8, 6, 2, 9};  // c = 1 (also with itself)
// This is kOneX with 2 subtracted from each sample; a shift leaves the correlation at exactly 1.
const std::vector<float> kOneY = {6, 4, 0, 7};
// c = 0.35173460841178894 (soft value at power 6 is 0.0018936...)
const std::vector<float> kWeakX = {4, 2, 0, 5, 5, 5, 2, 6};
const std::vector<float> kWeakY = {6, 7, 8, 6, 9, 8, 1, 9};
const float kWeakC = 0.35173460841178894f;
// c = 0.390360027551651: 1/c * 100 rounds to 256
const std::vector<float> kWrapX = {8, 7, 9, 9, 4, 2, 1, 4};
const std::vector<float> kWrapY = {3, 9, 3, 3, 3, 0, 3, 0};
const float kWrapC = 0.390360027551651f;

}  // namespace

// ---------------------------------------------------------------- PearsonCorr

TEST(PearsonCorrTest, WorkedValuesAreExactInBothOrders) {
  struct Case {
    const std::vector<float>& x;
    const std::vector<float>& y;
    float c;
  } cases[] = {
      {kEighthX, kEighthY, 0.125f},    {kMinusEighthX, kMinusEighthY, -0.125f},
      {kHalfX, kHalfY, 0.5f},          {kThreeQX, kThreeQY, -0.75f},
      {kOneX, kOneY, 1.0f},            {kWeakX, kWeakY, kWeakC},
      {kWrapX, kWrapY, kWrapC},
  };
  // Exact equality in both argument orders also fixes the symmetry of the function: swapping the
  // genes may not change even the last bit.
  for (const Case& c : cases) {
    EXPECT_EQ(c.c, Corr(c.x, c.y)) << c.c;
    EXPECT_EQ(c.c, Corr(c.y, c.x)) << c.c;
  }
  // 0.125 * 100 is exactly 12.5, a true tie. Rounding half away from zero gives 13 and -13, where
  // rounding half to even would give 12 and -12.
  EXPECT_EQ(13, CorrCell(Corr(kEighthX, kEighthY) * 100.0f));
  EXPECT_EQ(-13, CorrCell(Corr(kMinusEighthX, kMinusEighthY) * 100.0f));
}

// The minimum of three applies to samples valid in both genes, not to either gene's own count. In
// the first pair the genes have four and three valid samples but share just positions 1 and 3.
TEST(PearsonCorrTest, FewerThanThreeJointSamplesGiveZero) {
  // each gene alone has three or more valid samples; together only two
  Genes two({{1, 2, kNaN, 4, 9}, {kNaN, 3, 7, 1, kNaN}});
  EXPECT_EQ(0.0f, PearsonCorr(two[0], two[1]));
  EXPECT_EQ(0.0f, PearsonCorr(two[1], two[0]));
  Genes none({{1, 2, kNaN}, {kNaN, kNaN, 5}});
  EXPECT_EQ(0.0f, PearsonCorr(none[0], none[1]));
  // three joint samples are enough
  Genes three({{1, 2, 3, kNaN}, {3, 1, 2, 7}});
  // The joint samples are (1,3), (2,1) and (3,2). Both means are 2, the cross term is -1 and both
  // squared deviations are 2, which gives -1 / 2. The fourth position drops out because the first
  // gene lacks it.
  EXPECT_EQ(-0.5f, PearsonCorr(three[0], three[1]));
  EXPECT_EQ(-0.5f, PearsonCorr(three[1], three[0]));
}

TEST(PearsonCorrTest, CountZeroGivesZero) {
  Genes empty({std::vector<float>{}});
  Genes other({{1, 2, 3, 4}});
  // Confirms that the fixture really built a gene without samples, since otherwise the checks
  // below would exercise another case.
  ASSERT_EQ(0u, empty[0]->count);
  EXPECT_EQ(0.0f, PearsonCorr(empty[0], other[0]));
  EXPECT_EQ(0.0f, PearsonCorr(empty[0], empty[0]));
}

TEST(PearsonCorrTest, IdenticalNonConstantGenesCorrelateToOne) {
  const std::vector<float> v = {1, 2, 3, 4, 5.5f, -2};
  Genes g({v, v});
  const DValue c = PearsonCorr(g[0], g[1]);
  // These values do not promise an exact 1 in single precision, hence the tolerance. Scaling by
  // 100 and rounding absorbs the error, so the cell must still be exactly 100.
  EXPECT_NEAR(1.0, c, 1e-6);
  EXPECT_EQ(100, CorrCell(c * 100.0f));
  EXPECT_EQ(1.0f, Corr(kOneX, kOneX));
}

TEST(PearsonCorrTest, OnlyTheValidityFlagsDecideWhichSamplesTakePart) {
  // kEighthX / kEighthY with extra samples that one side or the other flags
  // as missing; the missing entries hold arbitrary values, not DV_NAN. The
  // extra valid values are the joint mean 4, so each gene's centring shift
  // stays 4 and the joint sums are those of the pair alone.
  const float inf = std::numeric_limits<float>::infinity();
  Genes g({{1, 1e30f, 4, 6, 4, 5, 6, kNaN, 1, 7, 2, 4},
           {0, 4, 5, 3, kNaN, 8, 3, 4, 4, 3, 6, -3}},
          {{1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1},
           {1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0}});
  EXPECT_EQ(0.125f, PearsonCorr(g[0], g[1]));
  EXPECT_EQ(0.125f, PearsonCorr(g[1], g[0]));

  // a value flagged valid takes part whatever it holds
  Genes nan({{1, 2, 3, 4}, {2, DV_NAN, 1, 5}}, {{1, 1, 1, 1}, {1, 1, 1, 1}});
  EXPECT_TRUE(std::isnan(PearsonCorr(nan[0], nan[1])));
  Genes infinite({{1, 2, 3, 4}, {2, inf, 1, 5}}, {{1, 1, 1, 1}, {1, 1, 1, 1}});
  EXPECT_TRUE(std::isnan(PearsonCorr(infinite[0], infinite[1])));
  // so does it in the gene's centring shift, on a sample the other gene lacks
  Genes apart({{1, 2, 3, 4, inf}, {2, 7, 1, 5, 0}}, {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 0}});
  EXPECT_TRUE(std::isnan(PearsonCorr(apart[0], apart[1])));
  EXPECT_TRUE(std::isnan(PearsonCorr(apart[1], apart[0])));
}

// A gene constant over the jointly valid samples has no defined correlation.
// Without that rule the 1e-5 replacement of its zero deviation divides a
// rounding residue and gives, for the first case, 3.2368 (cell 68 after
// wrapping, a link at any threshold below 1).
TEST(PearsonCorrTest, GeneConstantOverJointSamplesGivesExactlyZero) {
  // An empty flag table leaves the flags to the fixture, and those rows contain no NaN, so all
  // their samples take part. The last two cases reduce to the same joint samples as the first:
  // 12.34 three times against 13, 13, 14.
  struct Case {
    std::vector<std::vector<float>> values;
    std::vector<std::vector<int>> valid;
  } cases[] = {
      {{{12.34f, 12.34f, 12.34f}, {13, 13, 14}}, {}},
      {{{5, 5, 5}, {1, 2, 4}}, {}},
      {{{5, 5, 5, 5, 5}, {1, 2, 4, 8, 3}}, {}},
      {{{0.1f, 0.1f, 0.1f}, {1, 2, 4}}, {}},
      {{{7.7f, 7.7f, 7.7f, 7.7f, 7.7f, 7.7f}, {0.5f, 9, 2.25f, 1, 3, 7}}, {}},
      // both constant
      {{{7.7f, 7.7f, 7.7f}, {15, 15, 15}}, {}},
      // constant only on the joint subset: it varies on samples that the
      // other gene flags as missing (holding arbitrary values there)
      {{{12.34f, 1, 12.34f, 9, 12.34f}, {13, 100, 13, -40, 14}},
       {{1, 1, 1, 1, 1}, {1, 0, 1, 0, 1}}},
      // constant where both are valid, its own missing entries hold garbage
      {{{12.34f, 3, 12.34f, 12.34f, 8}, {13, 2, 13, 14, 6}},
       {{1, 0, 1, 1, 0}, {1, 1, 1, 1, 1}}},
  };
  int index = 0;
  for (const Case& c : cases) {
    Genes g(c.values, c.valid);
    EXPECT_EQ(0.0f, PearsonCorr(g[0], g[1])) << "case " << index;
    EXPECT_EQ(0.0f, PearsonCorr(g[1], g[0])) << "case " << index;
    ++index;
  }
}

// ---------------------------------------------------------------- centring

TEST(CentringShiftTest, MeanOfTheValidValuesInDoubleRoundedOnce) {
  // 0.1f + 0.2f + 0.4f summed in single precision would round twice
  Genes g({{0.1f, 0.2f, kNaN, 0.4f}, {kNaN, kNaN, kNaN, kNaN}, {16777217.0f, 1, 2, 3}});
  const double sum = static_cast<double>(0.1f) + static_cast<double>(0.2f) +
                     static_cast<double>(0.4f);
  EXPECT_EQ(static_cast<float>(sum / 3), CentringShift(g[0]));
  EXPECT_EQ(0.0f, CentringShift(g[1]));  // no valid value
  EXPECT_EQ(static_cast<float>((16777216.0 + 6) / 4), CentringShift(g[2]));
  // only the flags decide: a missing slot's value takes no part
  Genes flagged({{1, 1e30f, 3}}, {{1, 0, 1}});
  EXPECT_EQ(2.0f, CentringShift(flagged[0]));
}

// Without centring, Sxx/N - mx*mx cancels the digits of these genes away: r
// came out 1.367 and 1.033 (cells -119, wrapped, and 103). Centred, the
// second pair gives 1 + 2^-23: single precision, not clamped.
TEST(PearsonCorrTest, GenesFarFromZeroCorrelateAsInDoublePrecision) {
  Genes g({{500.1f, 500.2f, 500.3f, 500.4f, 500.5f, 500.6f},
           {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f},
           {100.6f, 100.1f, 100.5f, 100.2f, 100.4f, 100.3f},
           {0.6f, 0.1f, 0.5f, 0.2f, 0.4f, 0.3f}});
  for (auto pair : {std::make_pair(0, 1), std::make_pair(2, 3)}) {
    const DValue c = PearsonCorr(g[pair.first], g[pair.second]);
    EXPECT_LE(std::fabs(c), 1.0f + 0x1p-23f);
    EXPECT_NEAR(DoublePearson(*g[pair.first], *g[pair.second]), c, 1e-5);
    EXPECT_EQ(c, PearsonCorr(g[pair.second], g[pair.first]));
  }
  CellMatrix m(4, 1, 0);
  CValue count[4];
  DValue weight[4];
  CalcCorrMatrix(g.get(), count, weight, 4, 1, 0.95f, m.get());
  EXPECT_EQ(100, m.at(0, 1));
  EXPECT_EQ(100, m.at(2, 3));
  EXPECT_EQ(100, m.at(1, 0));  // both pairs are links
  EXPECT_EQ(100, m.at(3, 2));
}

// A shift or a scale of a gene's values changes no correlation: each stays
// within 1e-5 of double precision, and the links are the unshifted table's
// wherever no pair lies within 1e-4 of the cut.
TEST(PearsonCorrTest, ShiftedAndScaledGenesKeepTheirCorrelationsAndLinks) {
  using vantor::testing_support::ShiftAndScale;
  using vantor::testing_support::SixteenthsGenes;
  const UValue n = 60, K = 40;
  const DValue cut = 0.5f;
  const struct {
    double offset, scale;
  } transforms[] = {{100, 1}, {1e4, 1}, {1e6, 1}, {-1e6, 1}, {0, 1e-3}, {0, 1e3}, {1e4, 1e3}};
  for (double missing : {0.0, 0.05}) {
    Gene* base = SixteenthsGenes(n, K, missing, 31);
    for (const auto& t : transforms) {
      Gene* moved = SixteenthsGenes(n, K, missing, 31);
      ShiftAndScale(moved, n, t.offset, t.scale);
      size_t links = 0;
      for (UValue i = 0; i < n; ++i)
        for (UValue j = i + 1; j < n; ++j) {
          const DValue c = PearsonCorr(&moved[i], &moved[j]);
          const double want = DoublePearson(moved[i], moved[j]);
          ASSERT_NEAR(want, c, 1e-5) << t.offset << " x" << t.scale << " pair " << i << "," << j;
          const double baseWant = DoublePearson(base[i], base[j]);
          if (std::fabs(std::fabs(baseWant) - cut) < 1e-4) continue;
          const bool link = std::fabs(c) > cut;
          EXPECT_EQ(std::fabs(PearsonCorr(&base[i], &base[j])) > cut, link)
              << t.offset << " x" << t.scale << " pair " << i << "," << j;
          links += link;
        }
      EXPECT_GT(links, 100u);
      FreeGenes(moved);
    }
    FreeGenes(base);
  }
}

TEST(PearsonCorrTest, AgreesWithDoublePrecisionOnGeneratedTables) {
  using vantor::testing_support::RandomGenes;
  const UValue n = 80, K = 64;
  uint32_t seed = 5;
  for (double missing : {0.0, 0.05, 0.5}) {
    Gene* genes = RandomGenes({n, K, missing, false, seed++});
    size_t compared = 0;
    double worst = 0;
    for (UValue i = 0; i < n; ++i)
      for (UValue j = i + 1; j < n; ++j) {
        const double want = DoublePearson(genes[i], genes[j]);
        if (std::isnan(want)) continue;
        worst = std::max(worst, std::fabs(PearsonCorr(&genes[i], &genes[j]) - want));
        ++compared;
      }
    EXPECT_GT(compared, n * (n - 1) / 4) << missing;
    EXPECT_LE(worst, 1e-5) << "missing " << missing;
    FreeGenes(genes);
  }
}

// ---------------------------------------------------------------- power, cut, cells

TEST(IntPowTest, PowerSixMultipliesInSquareAndMultiplyOrder) {
  // a value for which the order of the products shows in the last bit
  const float c = FromBits(0x3e716c2fu);
  // Volatile stores each product as a float before its next use, so the compiler cannot keep extra
  // precision, reorder or fuse the steps. Power 6 is binary 110, hence c^2 times c^4, with three
  // multiplications.
  volatile float c2 = c * c;
  volatile float c4 = c2 * c2;
  volatile float expected = c2 * c4;
  volatile float chain = c;
  // Five multiplications in a row reach the same power with different intermediate roundings.
  for (int k = 0; k < 5; ++k) chain = chain * c;
  // If both orders gave the same bits, the final comparison could not tell them apart and the test
  // would prove nothing.
  ASSERT_NE(chain, expected);  // the order matters for this value
  EXPECT_EQ(FromBits(0x393414b4u), expected);
  EXPECT_EQ(expected, IntPow(c, 6));
}

// Negative powers are the reciprocal of the positive power, rounded once at the end, rather than a
// power of 1 / c. Power 0 gives 1 for any base tried here, including 0 and NaN.
TEST(IntPowTest, SmallNegativeAndZeroPowers) {
  const float c = FromBits(0x3e716c2fu);
  volatile float c2 = c * c;
  volatile float c3 = c * c2;
  volatile float c4 = c2 * c2;
  volatile float c5 = c * c4;
  EXPECT_EQ(c, IntPow(c, 1));
  EXPECT_EQ(c2, IntPow(c, 2));
  EXPECT_EQ(c3, IntPow(c, 3));
  EXPECT_EQ(c5, IntPow(c, 5));
  EXPECT_EQ(1.0f / c, IntPow(c, -1));
  EXPECT_EQ(1.0f / c2, IntPow(c, -2));
  EXPECT_EQ(1.0f / c3, IntPow(c, -3));
  EXPECT_EQ(-0.421875f, IntPow(-0.75f, 3));
  EXPECT_EQ(0.5625f, IntPow(-0.75f, 2));
  EXPECT_EQ(1.0f, IntPow(c, 0));
  EXPECT_EQ(1.0f, IntPow(0.0f, 0));
  EXPECT_EQ(1.0f, IntPow(kNaN, 0));
}

// The cut lets the plain correlation be compared without raising it to the power first: |c|^2 >
// 0.25 is the same as |c| > 0.25^(1/2) = 0.5. With power 1 a negative threshold passes through,
// but a root of a negative number is NaN, and no comparison with NaN succeeds, so nothing links.
TEST(CorrCutTest, ThresholdToTheReciprocalPower) {
  EXPECT_EQ(0.5f, CorrCut(0.25f, 2));
  EXPECT_EQ(0.95f, CorrCut(0.95f, 1));
  EXPECT_EQ(-0.5f, CorrCut(-0.5f, 1));
  EXPECT_EQ(0.0f, CorrCut(0.0f, 3));
  EXPECT_EQ(2.0f, CorrCut(0.5f, -1));
  EXPECT_EQ(0.1f, CorrCut(10.0f, -1));
  EXPECT_EQ(0.6299605369567871f, CorrCut(0.25f, 3));
  EXPECT_EQ(0.2154434621334076f, CorrCut(0.0001f, 6));
  EXPECT_TRUE(std::isnan(CorrCut(-0.5f, 2)));
  EXPECT_TRUE(std::isnan(CorrCut(-0.25f, 6)));
}

// Rounding comes before wrapping: 127.5 becomes 128 and then -128, and 150 becomes 150 - 256 =
// -106. The value 0.49999997 rules out adding 0.5 and truncating, because that float sum rounds up
// to 1. Input that is NaN or outside the 32-bit integer range gives 0.
TEST(CorrCellTest, RoundsHalfAwayFromZeroAndKeepsTheLowEightBits) {
  struct Case {
    float x;
    int cell;
  } cases[] = {
      {12.5f, 13},          {-12.5f, -13},       {0.125f * 100, 13},
      {0.49999997f, 0},     {-0.49999997f, 0},   {0.5f, 1},
      {-0.5f, -1},          {56.25f, 56},        {-75.0f, -75},
      {100.0f, 100},        {127.4f, 127},       {127.5f, -128},
      {-128.5f, 127},       {150.0f, -106},      {255.6f, 0},
      {383.0f, 127},        {-0.0f, 0},          {2147483520.0f, -128},
      {2147483648.0f, 0},   {-2147483648.0f, 0}, {3e9f, 0},
      {-1e10f, 0},          {kNaN, 0},           {std::numeric_limits<float>::infinity(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cell, CorrCell(c.x)) << c.x;
}

TEST(CorrCellTest, CellOfRoundedTruncatesThenWraps) {
  struct Case {
    double r;
    int cell;
  } cases[] = {
      {100.0, 100},        {150.0, -106},      {-129.0, 127},         {255.0, -1},
      {256.0, 0},          {-56.0, -56},       {2147483647.0, -1},    {2147483648.0, 0},
      {-2147483648.0, 0},  {-2147483521.0, 127}, {-2147483649.0, 0}, {1e300, 0},
      {127.9, 127},        {-1.9, -1},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cell, CellOfRounded(c.r)) << c.r;
}

TEST(FastCorrTest, RoundfCellEqualsRoundfOnEveryFloat) {
  // all 2^32 bit patterns, split over the machine's threads
  const unsigned parts = std::max(1u, std::thread::hardware_concurrency());
  std::vector<uint32_t> firstBad(parts, 0);
  // Flags are char and not bool because vector<bool> packs several elements into one word, and
  // threads writing neighbouring flags would then race. Each worker writes its own element of both
  // vectors.
  std::vector<char> bad(parts, 0);
  std::vector<std::thread> workers;
  for (unsigned p = 0; p < parts; ++p) {
    // The part number is captured by value because the loop changes p while the thread is running.
    workers.emplace_back([&, p] {
      // The ranges meet without gap or overlap, as the end of one part uses the same formula as
      // the start of the next. The counter needs 64 bits: the last end is 2^32, which a 32-bit
      // counter could never reach.
      const uint64_t begin = (uint64_t(1) << 32) * p / parts;
      const uint64_t end = (uint64_t(1) << 32) * (p + 1) / parts;
      for (uint64_t bits = begin; bits < end; ++bits) {
        DValue x;
        const uint32_t b = static_cast<uint32_t>(bits);
        std::memcpy(&x, &b, sizeof x);
        // Integer cells are compared, not floats, so NaN patterns are checked like any others. A
        // worker stops at its first mismatch and leaves the pattern for the report.
        if (RoundfCell(x) != CellOfRounded(std::roundf(x))) {
          bad[p] = 1;
          firstBad[p] = b;
          return;
        }
      }
    });
  }
  // Joining first makes the workers' writes visible here, and the expectations then run on the
  // main thread alone.
  for (auto& w : workers) w.join();
  for (unsigned p = 0; p < parts; ++p) EXPECT_EQ(bad[p], 0) << std::hex << firstBad[p];
}

// ---------------------------------------------------------------- CalcCorrMatrix

namespace {
// No expected cell in these tests equals this value, so finding it proves that the cell was not
// written.
const CValue kUntouched = -77;  // what the caller leaves in cells off the diagonal
const CValue kDiag = 33;
}  // namespace

// One pair through CalcCorrMatrix: the cut, the strict test, the soft value
// and the tallies (which start from garbage and are overwritten).
TEST(CalcCorrMatrixTest, PairRule) {
  // The upper cell is 100 * c rounded, whether or not the pair links. The lower cell is written
  // just for a link, when |c| exceeds the cut, and holds 100 * c^power; lower is ignored when link
  // is false. For c = -0.75, power 2 gives 56 and power 3 gives -42. A soft value whose cell would
  // be 0, even by wrapping from 256, is stored as 1.
  struct Case {
    const char* what;
    const std::vector<float>& x;
    const std::vector<float>& y;
    int power;
    float threshold;
    float c;
    int upper;
    bool link;
    int lower;
  } cases[] = {
      {"strict test at c = cut", kHalfX, kHalfY, 1, 0.5f, 0.5f, 50, false, 0},
      {"just below the cut", kHalfX, kHalfY, 1, 0.49999997f, 0.5f, 50, true, 50},
      {"strict test through power 2", kHalfX, kHalfY, 2, 0.25f, 0.5f, 50, false, 0},
      {"power 2, cut 0.5", kThreeQX, kThreeQY, 2, 0.25f, -0.75f, -75, true, 56},
      {"power 3 keeps the sign", kThreeQX, kThreeQY, 3, 0.25f, -0.75f, -75, true, -42},
      {"threshold 0", kEighthX, kEighthY, 1, 0.0f, 0.125f, 13, true, 13},
      {"threshold 0, negative c", kMinusEighthX, kMinusEighthY, 1, 0.0f, -0.125f, -13, true, -13},
      {"soft value rounds to 0", kWeakX, kWeakY, 6, 0.0001f, kWeakC, 35, true, 1},
      {"soft value rounds to -0", kMinusEighthX, kMinusEighthY, 3, 0.001f, -0.125f, -13, true, 1},
      {"soft value rounds to 256", kWrapX, kWrapY, -1, 10.0f, kWrapC, 39, true, 1},
      {"threshold 1", kHalfX, kHalfY, 1, 1.0f, 0.5f, 50, false, 0},
      {"threshold 1, c exactly 1", kOneX, kOneY, 1, 1.0f, 1.0f, 100, false, 0},
      {"negative threshold, power 2", kOneX, kOneY, 2, -0.5f, 1.0f, 100, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Genes g({c.x, c.y});
    CellMatrix m(2, kDiag, kUntouched);
    // The third entry of both tallies lies past the two genes and must survive, which catches a
    // write beyond the gene count.
    CValue count[3] = {9, -5, 42};
    DValue weight[3] = {2.5f, -1.0f, 42.0f};
    CalcCorrMatrix(g.get(), count, weight, 2, c.power, c.threshold, m.get());
    EXPECT_EQ(c.upper, m.at(0, 1));
    EXPECT_EQ(c.link ? c.lower : kUntouched, m.at(1, 0));
    EXPECT_EQ(kDiag, m.at(0, 0));
    EXPECT_EQ(kDiag, m.at(1, 1));
    const int links = c.link ? 1 : 0;
    EXPECT_EQ(links, count[0]);
    EXPECT_EQ(links, count[1]);
    // The weight adds the signed correlation itself, neither its absolute value nor the soft
    // value: the pair with c = -0.75 and power 2 leaves -0.75 in both genes.
    EXPECT_EQ(c.link ? c.c : 0.0f, weight[0]);
    EXPECT_EQ(c.link ? c.c : 0.0f, weight[1]);
    EXPECT_EQ(42, count[2]);
    EXPECT_EQ(42.0f, weight[2]);
  }
}

// Six genes over four samples. The correlations (single precision):
//   c01 = 0 (orthogonal)          c02 = c05 = a = -0.04170288145542145
//   c12 = c15 = b = 0.8392543196678162                c25 = 1
//   gene 3 has two valid samples: 0 with everyone
//   gene 4 holds a NaN flagged valid: NaN with everyone except gene 3 (0)
TEST(CalcCorrMatrixTest, ThresholdsOverAWholeTable) {
  // The explicit flags are needed here: without them the NaN of gene 4 would count as missing, and
  // the zeros of gene 3 as valid samples.
  Genes g({{1, 2, 3, 4},
           {1, -1, -1, 1},
           {8, 6, 2, 9},
           {1, 2, 0, 0},
           {1, DV_NAN, 3, 4},
           {6, 4, 0, 7}},
          {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}});
  // One table serves all cases because the upper cells depend on neither power nor threshold. The
  // value a gives -4.17, stored as -4, b gives 83.9, stored as 84, and a NaN correlation is stored
  // as 0.
  const int upper[6][6] = {{0, 0, -4, 0, 0, -4},  {0, 0, 84, 0, 0, 84}, {0, 0, 0, 0, 0, 100},
                           {0, 0, 0, 0, 0, 0},    {0, 0, 0, 0, 0, 0},   {0, 0, 0, 0, 0, 0}};
  const float a = -0.04170288145542145f;
  const float b = 0.8392543196678162f;
  const int U = kUntouched;
  struct Case {
    const char* what;
    int power;
    float threshold;
    // Row j lists its j cells left of the diagonal. The remaining elements are zero-filled and are
    // not read by the loop below.
    int lower[6][6];  // [j][i], j > i
    int count[6];
    float weight[6];
  } cases[] = {
      {"threshold 0 links every non-zero correlation",
       1,
       0.0f,
       {{}, {U}, {-4, 84}, {U, U, U}, {U, U, U, U}, {-4, 84, 100, U, U}},
       {2, 2, 3, 0, 0, 3},
       {a + a, b + b, 1.7975513935089111f, 0, 0, 1.7975513935089111f}},
      {"negative threshold, power 1: every non-NaN pair, even c = 0",
       1,
       -0.5f,
       {{}, {1}, {-4, 84}, {1, 1, 1}, {U, U, U, 1}, {-4, 84, 100, 1, U}},
       {4, 4, 4, 5, 1, 4},
       {a + a, b + b, 1.7975513935089111f, 0, 0, 1.7975513935089111f}},
      {"negative threshold, power 2: NaN cut, no link",
       2,
       -0.5f,
       {{}, {U}, {U, U}, {U, U, U}, {U, U, U, U}, {U, U, U, U, U}},
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
      {"threshold 1: no link",
       1,
       1.0f,
       {{}, {U}, {U, U}, {U, U, U}, {U, U, U, U}, {U, U, U, U, U}},
       {0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0}},
      {"power 2, threshold 0.25",
       2,
       0.25f,
       {{}, {U}, {U, 70}, {U, U, U}, {U, U, U, U}, {U, 70, 100, U, U}},
       {0, 2, 2, 0, 0, 2},
       {0, b + b, b + 1.0f, 0, 0, b + 1.0f}},
  };
  // The genes are shared by all cases, while the matrix and tallies are rebuilt with non-zero
  // contents, so a total carried over from the caller's values would show. With threshold 0.25 and
  // power 2 the cut is 0.5: gene 2 links to genes 1 and 5, giving count 2 and weight b + 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CellMatrix m(6, kDiag, kUntouched);
    CValue count[6] = {1, 2, 3, 4, 5, 6};
    DValue weight[6] = {1, 2, 3, 4, 5, 6};
    CalcCorrMatrix(g.get(), count, weight, 6, c.power, c.threshold, m.get());
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(kDiag, m.at(i, i));
      for (int j = i + 1; j < 6; ++j) {
        EXPECT_EQ(upper[i][j], m.at(i, j)) << "upper " << i << "," << j;
        EXPECT_EQ(c.lower[j][i], m.at(j, i)) << "lower " << j << "," << i;
      }
      EXPECT_EQ(c.count[i], count[i]) << "gene " << i;
      EXPECT_EQ(c.weight[i], weight[i]) << "gene " << i;
    }
  }
}

// n genes with one pattern: each has n - 1 links, counted in 8 bits.
TEST(CalcCorrMatrixTest, LinkCountWrapsAt256) {
  // 256 genes give 255 links, which reads as -1 in a signed byte; 257 give 256, which wraps to 0;
  // 258 give 257, which wraps to 1. A count of 0 therefore does not prove that a gene has no
  // links.
  struct Case {
    UValue n;
    int count;
  } cases[] = {{256, -1}, {257, 0}, {258, 1}};
  for (const Case& c : cases) {
    Genes g(std::vector<std::vector<float>>(c.n, kOneX));
    CellMatrix m(c.n, 1, 0);
    std::vector<CValue> count(c.n, 5);
    std::vector<DValue> weight(c.n, 5.0f);
    CalcCorrMatrix(g.get(), count.data(), weight.data(), c.n, 1, 0.5f, m.get());
    for (UValue i = 0; i < c.n; ++i) {
      ASSERT_EQ(c.count, count[i]) << "n " << c.n << " gene " << i;
      // The weight is a float and does not wrap. It sums correlations of exactly 1, so it still
      // shows the true number of links, such as 256 where the count is 0.
      ASSERT_EQ(static_cast<float>(c.n - 1), weight[i]) << "n " << c.n << " gene " << i;
    }
    EXPECT_EQ(100, m.at(0, c.n - 1));
    EXPECT_EQ(100, m.at(c.n - 1, 0));
  }
}

// Clearing covers just the first n entries: with one gene the second entry of both arrays keeps
// its value, and the lone diagonal cell is left alone.
TEST(CalcCorrMatrixTest, ZeroOrOneGeneOnlyClearsTheTallies) {
  Genes one({kOneX});
  CellMatrix m(1, kDiag, kUntouched);
  CValue count[2] = {7, 7};
  DValue weight[2] = {3.5f, 3.5f};
  CalcCorrMatrix(one.get(), count, weight, 1, 1, 0.5f, m.get());
  EXPECT_EQ(0, count[0]);
  EXPECT_EQ(0.0f, weight[0]);
  EXPECT_EQ(kDiag, m.at(0, 0));
  EXPECT_EQ(7, count[1]);
  EXPECT_EQ(3.5f, weight[1]);

  Genes none(std::vector<std::vector<float>>{});
  CValue count0[1] = {7};
  DValue weight0[1] = {3.5f};
  // With no genes nothing is cleared and the matrix pointer may be null, as there is no row to
  // reach.
  CalcCorrMatrix(none.get(), count0, weight0, 0, 1, 0.5f, nullptr);
  EXPECT_EQ(7, count0[0]);
  EXPECT_EQ(3.5f, weight0[0]);
}
