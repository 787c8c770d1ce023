// The 17-bin discretisation, the histograms, the mutual-information sum,
// ranges and range histograms, and the MI cell value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/assertions.h"
#include "support/float_bits.h"
#include "support/genes_fixture.h"
#include "vantor_libadvdata.h"

using vantor::testing_support::Bits;
using vantor::testing_support::ExpectAssertions;
using vantor::testing_support::FromBits;

namespace {

using vantor::CValue;
using vantor::D16_BINS;
using vantor::DValue;
using vantor::GeneMargin;
using vantor::SRange;
using vantor::UValue;

typedef DValue JointTable[D16_BINS][D16_BINS];

const DValue kInf = std::numeric_limits<DValue>::infinity();

// A margin entry holding the d16 histogram of `values`.
GeneMargin MarginOf(const std::vector<DValue>& values) {
  GeneMargin entry = {};
  const UValue n = static_cast<UValue>(values.size());
  vantor::margin_d16(values.data(), n, entry.margin);
  entry.ready = true;
  return entry;
}

// The mutual-information sum of two equally long vectors with scale 1/N and
// log term log2 N, as the matrix uses it.
DValue MutualInformation(const std::vector<DValue>& x,
                         const std::vector<DValue>& y) {
  const UValue n = static_cast<UValue>(x.size());
  JointTable table;
  vantor::joint_d16(x.data(), y.data(), n, table);
  const DValue inv = static_cast<DValue>(1.0 / n);
  const DValue logN = static_cast<DValue>(std::log2(static_cast<double>(n)));
  return vantor::mi_d16(MarginOf(x), MarginOf(y), table, inv, logN);
}

const std::vector<DValue> kSteps = {0.5f, 1.5f, 2.5f, 3.5f};  // bins 0 1 2 3
const std::vector<DValue> kPairs = {0.5f, 0.5f, 2.5f, 2.5f};  // bins 0 0 2 2

// ------------------------------------------------------------------ d16 bin

TEST(BinsD16, BinOfSingleValues) {
  struct Case {
    const char* label;
    DValue value;
    UValue bin;
  };
  const Case cases[] = {
      {"-1", -1.0f, 0},
      {"0", 0.0f, 0},
      {"-0", -0.0f, 0},
      {"0.999", 0.999f, 0},
      {"smallest subnormal", FromBits(0x00000001u), 0},
      {"quiet NaN", std::numeric_limits<DValue>::quiet_NaN(), 0},
      {"negative NaN", FromBits(0xffc00000u), 0},
      {"NaN with payload", FromBits(0x7fc00123u), 0},
      {"negative NaN with payload", FromBits(0xff800001u), 0},
      {"-infinity", -kInf, 0},
      {"lowest float", std::numeric_limits<DValue>::lowest(), 0},
      {"1.0", 1.0f, 1},
      {"7.5", 7.5f, 7},
      {"15.999", 15.999f, 15},
      {"just below 16", std::nextafter(16.0f, 0.0f), 15},
      {"16.0", 16.0f, 16},
      {"100", 100.0f, 16},
      {"largest float", std::numeric_limits<DValue>::max(), 16},
      {"+infinity", kInf, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.bin, vantor::d16_bin(c.value));
  }
}

// A NaN fails both range tests; it must be sorted into bin 0 before any
// float-to-integer truncation (which would be undefined for a NaN; the
// sanitizer build reports it). Every histogram goes through the same rule.
TEST(BinsD16, NaNCountsInBinZeroEverywhere) {
  const std::vector<DValue> nans = {std::numeric_limits<DValue>::quiet_NaN(),
                                    FromBits(0xffc00000u),
                                    FromBits(0x7fa00000u)};
  const UValue n = static_cast<UValue>(nans.size());
  UValue margin[D16_BINS] = {};
  vantor::margin_d16(nans.data(), n, margin);
  EXPECT_EQ(3u, margin[0]);
  for (UValue b = 1; b < D16_BINS; ++b) EXPECT_EQ(0u, margin[b]) << "bin " << b;

  const std::vector<DValue> tens = {10.5f, 10.5f, 10.5f};
  JointTable table;
  vantor::joint_d16(nans.data(), tens.data(), n, table);
  EXPECT_EQ(3.0f, table[0][10]);
  vantor::joint_d16(tens.data(), nans.data(), n, table);
  EXPECT_EQ(3.0f, table[10][0]);
}

// ---------------------------------------------------------------- margin_d16

TEST(BinsMargin, CountsBinsAndDiscardsStaleCounters) {
  UValue margin[D16_BINS];
  margin[0] = 0;  // required on entry
  for (UValue b = 1; b < D16_BINS; ++b) margin[b] = 7;
  vantor::margin_d16(kSteps.data(), 4, margin);
  const UValue expected[D16_BINS] = {1, 1, 1, 1};
  for (UValue b = 0; b < D16_BINS; ++b) EXPECT_EQ(expected[b], margin[b]) << "bin " << b;
}

TEST(BinsMargin, CountsOnlyTheFirstSzValues) {
  const std::vector<DValue> values = {-3.0f, 16.0f, 16.5f, 0.25f, 9.0f};
  UValue margin[D16_BINS] = {};
  vantor::margin_d16(values.data(), 3, margin);
  EXPECT_EQ(1u, margin[0]);
  EXPECT_EQ(2u, margin[16]);
  EXPECT_EQ(0u, margin[9]);
}

// ----------------------------------------------------------------- joint_d16

TEST(BinsJoint, CountsValuePairsIntoAZeroedTable) {
  JointTable table;
  for (UValue a = 0; a < D16_BINS; ++a)
    for (UValue b = 0; b < D16_BINS; ++b) table[a][b] = 9.0f;  // stale content
  vantor::joint_d16(kSteps.data(), kPairs.data(), 4, table);
  for (UValue a = 0; a < D16_BINS; ++a) {
    for (UValue b = 0; b < D16_BINS; ++b) {
      const bool occupied = (a == 0 && b == 0) || (a == 1 && b == 0) ||
                            (a == 2 && b == 2) || (a == 3 && b == 2);
      EXPECT_EQ(occupied ? 1.0f : 0.0f, table[a][b]) << "cell " << a << "," << b;
    }
  }
}

// -------------------------------------------------------------------- mi_d16

TEST(BinsMi, WorkedExamplesAreExact) {
  // every cell contributes 1 * (2 + log2(1/2)) = 1
  EXPECT_EQ(1.0f, MutualInformation(kSteps, kPairs));
  // entropies: four equally filled bins, two equally filled bins
  EXPECT_EQ(2.0f, MutualInformation(kSteps, kSteps));
  EXPECT_EQ(1.0f, MutualInformation(kPairs, kPairs));
  // the same table passed explicitly, scale 0.25 and log term 2
  JointTable table;
  vantor::joint_d16(kSteps.data(), kPairs.data(), 4, table);
  EXPECT_EQ(1.0f, vantor::mi_d16(MarginOf(kSteps), MarginOf(kPairs), table,
                                 0.25f, 2.0f));
}

// Cells under an empty row margin or an empty column margin are skipped;
// taken into the sum they would contribute c * (L + log2(c / 0)) = +inf.
TEST(BinsMi, SkipsCellsWithAnEmptyMargin) {
  GeneMargin row = {};
  GeneMargin col = {};
  row.margin[0] = 1;
  col.margin[0] = 1;
  JointTable table = {};
  table[0][0] = 1.0f;
  table[0][1] = 1.0f;  // column margin 1 is empty
  table[5][0] = 1.0f;  // row margin 5 is empty
  EXPECT_EQ(3.0f, vantor::mi_d16(row, col, table, 1.0f, 3.0f));
}

// Two 50-value vectors spread over many bins. The sum runs over rows 16..0
// and columns 16..0 and is rounded to single precision after every cell:
// ascending loops would give 0x1.2a40aep+1 and a double-precision running
// sum 0x1.2a40b2p+1.
TEST(BinsMi, SumsInDescendingOrderRoundingEveryCell) {
  std::vector<DValue> x, y;
  for (int k = 0; k < 50; ++k) {
    x.push_back(static_cast<DValue>(((k * k * 7 + 3 * k) % 171) / 10.0));
    y.push_back(static_cast<DValue>(((k * 13 + 5) % 173) / 10.0));
  }
  EXPECT_EQ(Bits(0x1.2a40acp+1f), Bits(MutualInformation(x, y)));
}

// 140,000 values: the products of two margin counters reach 4.9e9 and 1e10,
// beyond 32 bits. Expected values reproduce the sum step by step with a
// 64-bit product; a product kept in 32 bits would give 0x1.0121f4p+2,
// 0x1.59ad36p+0 and 0x1.70df30p+1 instead.
TEST(BinsMi, MarginProductsBeyond32Bits) {
  const UValue n = 140000;
  std::vector<DValue> halves(n), split(n);
  for (UValue k = 0; k < n; ++k) {
    halves[k] = k < 70000 ? 0.5f : 1.5f;   // bins 0 and 1, 70,000 each
    split[k] = k < 100000 ? 2.5f : 5.5f;   // bins 2 and 5, 100,000 and 40,000
  }
  const GeneMargin mh = MarginOf(halves);
  const GeneMargin ms = MarginOf(split);
  ASSERT_EQ(70000u, mh.margin[0]);
  ASSERT_EQ(70000u, mh.margin[1]);
  ASSERT_EQ(100000u, ms.margin[2]);
  ASSERT_EQ(40000u, ms.margin[5]);
  // entropy of two equal halves: 1 bit up to the rounding of the steps
  EXPECT_EQ(Bits(0x1.00000ep+0f), Bits(MutualInformation(halves, halves)));
  EXPECT_EQ(Bits(0x1.7b663ap-2f), Bits(MutualInformation(halves, split)));
  EXPECT_EQ(Bits(0x1.b9eb06p-1f), Bits(MutualInformation(split, split)));
}

// ------------------------------------------------------------ InitGeneMargin

TEST(BinsGeneMargin, ZeroedEntryIsNotReadyUntilInitialised) {
  GeneMargin entry;
  std::memset(&entry, 0, sizeof entry);
  EXPECT_FALSE(entry.ready);

  DValue values[] = {0.5f, 1.5f, 2.5f, 3.5f};
  vantor::Gene gene = {};
  gene.count = 3;  // the gene's own count decides how many values are binned
  gene.values = values;
  vantor::InitGeneMargin(entry, &gene);
  EXPECT_TRUE(entry.ready);
  EXPECT_EQ(&gene, entry.gene);
  const UValue expected[D16_BINS] = {1, 1, 1};
  for (UValue b = 0; b < D16_BINS; ++b) EXPECT_EQ(expected[b], entry.margin[b]) << "bin " << b;
}

// -------------------------------------------------------------------- _Range

TEST(BinsRange, EvenlyDividedRange) {
  const SRange r(0.0f, 4.0f, 5);
  EXPECT_EQ(0.0f, r.start);
  EXPECT_EQ(4.0f, r.stop);
  EXPECT_EQ(1.0f, r.step);
  ASSERT_EQ(5u, r.pointCount);
  for (UValue k = 0; k < 5; ++k) EXPECT_EQ(static_cast<DValue>(k), r.points[k]);
}

TEST(BinsRange, OnePointRangeHoldsTheStop) {
  const SRange r(0.0f, 1.0f, 1);
  ASSERT_EQ(1u, r.pointCount);
  EXPECT_EQ(1.0f, r.points[0]);
  EXPECT_EQ(0.0f, r.start);
  EXPECT_EQ(1.0f, r.stop);
  EXPECT_EQ(kInf, r.step);  // 1 / 0

  const SRange flat(2.0f, 2.0f, 1);
  EXPECT_EQ(2.0f, flat.points[0]);
  EXPECT_TRUE(std::isnan(flat.step));  // 0 / 0
}

// The points accumulate the single-precision step (0.1f); from the 7th point
// on they differ from start + k * step, and the last point is the stop.
TEST(BinsRange, PointsAccumulateTheStep) {
  const SRange r(0.0f, 1.0f, 11);
  const DValue expected[11] = {0.0f,          0x1.99999ap-4f, 0x1.99999ap-3f,
                               0x1.333334p-2f, 0x1.99999ap-2f, 0x1.0p-1f,
                               0x1.333334p-1f, 0x1.666668p-1f, 0x1.99999cp-1f,
                               0x1.ccccd0p-1f, 1.0f};
  EXPECT_EQ(0x1.99999ap-4f, r.step);
  ASSERT_EQ(11u, r.pointCount);
  for (UValue k = 0; k < 11; ++k)
    EXPECT_EQ(Bits(expected[k]), Bits(r.points[k])) << "point " << k;
}

TEST(BinsRange, CopyOwnsItsPoints) {
  SRange* source = new SRange(0.0f, 4.0f, 5);
  const SRange copy(*source);
  EXPECT_NE(source->points, copy.points);
  source->points[2] = 42.0f;
  EXPECT_EQ(2.0f, copy.points[2]);
  delete source;  // the copy stays intact
  EXPECT_EQ(0.0f, copy.start);
  EXPECT_EQ(4.0f, copy.stop);
  EXPECT_EQ(1.0f, copy.step);
  ASSERT_EQ(5u, copy.pointCount);
  for (UValue k = 0; k < 5; ++k) EXPECT_EQ(static_cast<DValue>(k), copy.points[k]);
}

// -------------------------------------------------------------------- prob_d

TEST(BinsProb, CountsOverAFivePointRange) {
  const SRange r(0.0f, 4.0f, 5);
  // 3 reaches the last counter: it is >= stop - step
  const DValue values[] = {-1.0f, 0.0f, 0.5f, 1.0f, 2.9f, 3.0f, 10.0f,
                           std::numeric_limits<DValue>::quiet_NaN()};
  UValue* counts = nullptr;
  vantor::prob_d(values, 8, &r, &counts);
  ASSERT_NE(nullptr, counts);
  const UValue expected[5] = {4, 1, 1, 0, 2};
  for (UValue k = 0; k < 5; ++k) EXPECT_EQ(expected[k], counts[k]) << "counter " << k;
  delete[] counts;
}

// One point: the step is +inf (the bound stop - step is -inf) or NaN (equal
// bounds: every quotient is NaN); either way each value lands in counter 0.
TEST(BinsProb, OnePointRangeCountsEverything) {
  const DValue values[] = {-5.0f, 0.0f, 0.5f, 1.0f, 2.0f, 7.0f, kInf, -kInf,
                           std::numeric_limits<DValue>::quiet_NaN()};
  const SRange ranges[] = {SRange(0.0f, 1.0f, 1), SRange(2.0f, 2.0f, 1)};
  for (const SRange& r : ranges) {
    SCOPED_TRACE(r.start);
    UValue* counts = nullptr;
    vantor::prob_d(values, 9, &r, &counts);
    ASSERT_NE(nullptr, counts);
    EXPECT_EQ(9u, counts[0]);
    delete[] counts;
  }
}

// -------------------------------------------------------------------- MICell

TEST(BinsMICell, RoundsScalesAndWraps) {
  struct Case {
    const char* label;
    DValue m;
    int cell;
  };
  const Case cases[] = {
      {"1.0", 1.0f, 100},
      {"0.5", 0.5f, 50},
      {"0", 0.0f, 0},
      {"0.125: 12.5 away from zero", 0.125f, 13},
      {"-0.125: -12.5 away from zero", -0.125f, -13},
      {"-1.28", -1.28f, -128},
      {"1.27", 1.27f, 127},
      {"1.28: 128 wraps", 1.28f, -128},
      {"1.5: 150 wraps", 1.5f, -106},
      {"2.56: 256 wraps", 2.56f, 0},
      {"21474836: 2147483600 in range", 21474836.0f, -48},
      {"-21474836: -2147483600 in range", -21474836.0f, 48},
      {"21474838: above INT32_MAX", 21474838.0f, 0},
      {"-21474838: below INT32_MIN", -21474838.0f, 0},
      {"3e7", 3e7f, 0},
      {"-3e7", -3e7f, 0},
      {"NaN", std::numeric_limits<DValue>::quiet_NaN(), 0},
      {"+infinity", kInf, 0},
      {"-infinity", -kInf, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.cell, static_cast<int>(vantor::MICell(c.m)));
  }
}

// ---------------------------------------------------------------- assertions

void MarginNullHistogram() {
  const DValue v[] = {1.0f};
  vantor::margin_d16(v, 1, nullptr);
}
void MarginNullHistogramBeforeData() { vantor::margin_d16(nullptr, 0, nullptr); }
void MarginNullData() {
  UValue pd[D16_BINS] = {};
  vantor::margin_d16(nullptr, 1, pd);
}
void MarginZeroSize() {
  const DValue v[] = {1.0f};
  UValue pd[D16_BINS] = {};
  vantor::margin_d16(v, 0, pd);
}
void MarginZeroSizeBeforeCounter() {
  const DValue v[] = {1.0f};
  UValue pd[D16_BINS] = {5};
  vantor::margin_d16(v, 0, pd);
}
void MarginStaleFirstCounter() {
  const DValue v[] = {1.0f};
  UValue pd[D16_BINS] = {1};
  vantor::margin_d16(v, 1, pd);
}
void InitStaleFirstCounter() {
  DValue v[] = {1.0f};
  vantor::Gene gene = {};
  gene.count = 1;
  gene.values = v;
  GeneMargin entry = {};
  entry.margin[0] = 2;
  vantor::InitGeneMargin(entry, &gene);
}
void InitNullValues() {
  vantor::Gene gene = {};
  gene.count = 4;
  GeneMargin entry = {};
  vantor::InitGeneMargin(entry, &gene);
}
void JointNullTable() {
  const DValue v[] = {1.0f};
  vantor::joint_d16(v, v, 1, nullptr);
}
void JointNullTableBeforeData() { vantor::joint_d16(nullptr, nullptr, 0, nullptr); }
void JointNullFirst() {
  const DValue v[] = {1.0f};
  JointTable t;
  vantor::joint_d16(nullptr, v, 1, t);
}
void JointNullSecond() {
  const DValue v[] = {1.0f};
  JointTable t;
  vantor::joint_d16(v, nullptr, 1, t);
}
void JointZeroSize() {
  const DValue v[] = {1.0f};
  JointTable t;
  vantor::joint_d16(v, v, 0, t);
}
void ProbNullOut() {
  const DValue v[] = {1.0f};
  const SRange r(0.0f, 4.0f, 5);
  vantor::prob_d(v, 1, &r, nullptr);
}
void ProbNullOutBeforeAll() { vantor::prob_d(nullptr, 0, nullptr, nullptr); }
void ProbNullData() {
  const SRange r(0.0f, 4.0f, 5);
  UValue* counts = nullptr;
  vantor::prob_d(nullptr, 1, &r, &counts);
}
void ProbZeroSize() {
  const DValue v[] = {1.0f};
  const SRange r(0.0f, 4.0f, 5);
  UValue* counts = nullptr;
  vantor::prob_d(v, 0, &r, &counts);
}
void ProbNullRange() {
  const DValue v[] = {1.0f};
  UValue* counts = nullptr;
  vantor::prob_d(v, 1, nullptr, &counts);
}
void ProbNullRangeBeforeOut() {
  const DValue v[] = {1.0f};
  UValue stale = 0;
  UValue* counts = &stale;
  vantor::prob_d(v, 1, nullptr, &counts);
}
void ProbStaleOut() {
  const DValue v[] = {1.0f};
  const SRange r(0.0f, 4.0f, 5);
  UValue stale = 0;
  UValue* counts = &stale;
  vantor::prob_d(v, 1, &r, &counts);
}
void RangeNoPoints() { SRange r(0.0f, 1.0f, 0); }
void RangeNoPointsBeforeBounds() { SRange r(1.0f, 0.0f, 0); }
void RangeReversed() { SRange r(1.0f, 0.0f, 3); }
void RangeNaNStart() { SRange r(std::numeric_limits<DValue>::quiet_NaN(), 1.0f, 3); }
void RangeNaNStop() { SRange r(0.0f, std::numeric_limits<DValue>::quiet_NaN(), 3); }

TEST(BinsDeathTest, PreconditionsAbortWithTheirExpression) {
  const char* const kData = "\\(0 != dt\\) && \\(0 < sz\\)";
  const char* const kJoint = "\\(0 != dt1\\) && \\(0 != dt2\\) && \\(0 < sz\\)";
  ExpectAssertions({
      {"margin: null histogram", MarginNullHistogram, "0 != pd"},
      {"margin: histogram checked first", MarginNullHistogramBeforeData, "0 != pd"},
      {"margin: null data", MarginNullData, kData},
      {"margin: size 0", MarginZeroSize, kData},
      {"margin: size checked before counter", MarginZeroSizeBeforeCounter, kData},
      {"margin: first counter not 0", MarginStaleFirstCounter, "0 == \\*pd"},
      {"init: first counter not 0", InitStaleFirstCounter, "0 == \\*pd"},
      {"init: gene without values", InitNullValues, kData},
      {"joint: null table", JointNullTable, "0 != pd"},
      {"joint: table checked first", JointNullTableBeforeData, "0 != pd"},
      {"joint: null first vector", JointNullFirst, kJoint},
      {"joint: null second vector", JointNullSecond, kJoint},
      {"joint: size 0", JointZeroSize, kJoint},
      {"prob: null out pointer", ProbNullOut, "0 != pd"},
      {"prob: out pointer checked first", ProbNullOutBeforeAll, "0 != pd"},
      {"prob: null data", ProbNullData, kData},
      {"prob: size 0", ProbZeroSize, kData},
      {"prob: null range", ProbNullRange, "0 != rn"},
      {"prob: range checked before out value", ProbNullRangeBeforeOut, "0 != rn"},
      {"prob: out value not null", ProbStaleOut, "0 == \\*pd"},
      {"range: no points", RangeNoPoints, "pn > 0"},
      {"range: points checked first", RangeNoPointsBeforeBounds, "pn > 0"},
      {"range: stop below start", RangeReversed, "_stp >= _str"},
      {"range: NaN start", RangeNaNStart, "_stp >= _str"},
      {"range: NaN stop", RangeNaNStop, "_stp >= _str"},
  });
}

}  // namespace

// Counts the genes that micalc can only score 0: log-scale data spreads over
// bins, raw counts above 16 and values below 1 do not.
TEST(BinsSingleBin, CountsGenesWhoseValuesShareOneBin) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  vantor::Gene* gs = vantor::testing_support::NewGenes(
      {"S1", "S2", "S3"},
      {{"log2", "a", {3.5f, 7.2f, 11.0f}, {}},         // three bins
       {"counts", "b", {120.0f, 5000.0f, 16.0f}, {}},  // all in bin 16
       {"fractions", "c", {0.1f, 0.9f, -2.0f}, {}},    // all in bin 0
       {"missing", "d", {nan, 0.5f, nan}, {0, 1, 0}},  // missing values are bin 0
       {"same", "e", {4.1f, 4.9f, 4.0f}, {}},          // one integer part
       {"edge", "f", {15.99f, 16.0f, 16.0f}, {}}});    // bins 15 and 16
  EXPECT_EQ(4u, vantor::SingleBinGenes(gs, 6));
  EXPECT_EQ(1u, vantor::SingleBinGenes(gs, 2));
  EXPECT_EQ(0u, vantor::SingleBinGenes(gs, 1));
  vantor::FreeGenes(gs);
}
