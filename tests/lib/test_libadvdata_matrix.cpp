// The normalised mutual-information matrix.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/cell_matrix.h"
#include "support/genes_fixture.h"
#include "support/assertions.h"
#include "vantor_libadvdata.h"

namespace {

using vantor::CValue;
using vantor::DValue;
using vantor::Gene;
using vantor::UValue;
using vantor::testing_support::ExpectAssertions;

typedef std::vector<DValue> Values;
typedef std::vector<std::vector<int>> Cells;

const DValue kNaN = std::numeric_limits<DValue>::quiet_NaN();
const DValue kInf = std::numeric_limits<DValue>::infinity();

// Genes with every value flagged valid, NaN included: the matrix reads the
// values alone.
class GeneArray : public vantor::testing_support::Genes {
 public:
  explicit GeneArray(const std::vector<Values>& rows) : Genes(rows, AllValid(rows)) {}

 private:
  static std::vector<std::vector<int>> AllValid(const std::vector<Values>& rows) {
    std::vector<std::vector<int>> valid;
    for (const Values& row : rows) valid.emplace_back(row.size(), 1);
    return valid;
  }
};

// A result matrix as NewResultMatrix makes it: n x n, 1 on the diagonal, 0
// elsewhere.
class Matrix : public vantor::testing_support::CellMatrix {
 public:
  explicit Matrix(UValue n) : CellMatrix(n, 1, 0) {}
};

Cells Compute(const std::vector<Values>& rows, DValue threshold) {
  GeneArray genes(rows);
  Matrix mi(genes.size());
  vantor::CalcMIMatrix(genes.get(), genes.size(), threshold, mi.get());
  return mi.cells();
}

const Values kA = {0.5f, 1.5f, 2.5f, 3.5f};          // bins 0 1 2 3, entropy 2
const Values kB = {0.5f, 0.5f, 2.5f, 2.5f};          // bins 0 0 2 2, entropy 1
const Values kD = {3.5f, 0.5f, 0.5f, 16.0f};         // bins 3 0 0 16
const Values kE = {1.5f, 1.5f, 1.5f, 7.0f};          // bins 1 1 1 7
const Values kBMissing = {kNaN, -7.0f, 2.5f, 2.5f};  // bins of kB
const Values kSeven = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};

// ------------------------------------------------------------ table of cases

struct MatrixCase {
  const char* name;
  std::vector<Values> genes;
  DValue threshold;
  Cells expected;
};

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

class MIMatrixCases : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(MIMatrixCases, FillsTheMatrix) {
  const MatrixCase& c = GetParam();
  EXPECT_EQ(c.expected, Compute(c.genes, c.threshold));
}

// A against B: MI 1.0 over H_A 2.0 gives m = 0.5; B against A: MI 1.0 over
// H_B 1.0 gives m = 1.0. Four genes, m per pair: A-B 1/2, A-D 1.5/2,
// A-E 0.8113/2, B-D 0.5/1, B-E 0.3113/1, D-E 0.8113/1.5.
const MatrixCase kMatrixCases[] = {
    {"WorkedExampleAB", {kA, kB}, 0.95f, {{100, 50}, {0, 1}}},
    {"WorkedExampleBA", {kB, kA}, 0.95f, {{100, 100}, {100, 1}}},
    {"EqualToThresholdIsNotMirrored", {kA, kB}, 0.5f, {{100, 50}, {0, 1}}},
    {"JustBelowHalfMirrors", {kA, kB}, 0.4999f, {{100, 50}, {50, 1}}},
    {"EqualToOneIsNotMirrored", {kB, kA}, 1.0f, {{100, 100}, {0, 1}}},
    {"JustBelowOneMirrors", {kB, kA}, 0.9999f, {{100, 100}, {100, 1}}},
    {"NaNThresholdMirrorsNothing", {kB, kA}, kNaN, {{100, 100}, {0, 1}}},
    {"NegativeThresholdMirrorsPair", {kA, kB}, -0.5f, {{100, 50}, {50, 1}}},
    {"IdenticalGenes", {kSeven, kSeven}, 0.99f, {{100, 100}, {100, 1}}},
    {"IdenticalTwoBinGenes", {kB, kB}, 0.99f, {{100, 100}, {100, 1}}},
    {"MissingValuesFallInBinZeroAB", {kA, kBMissing}, 0.95f, {{100, 50}, {0, 1}}},
    {"MissingValuesFallInBinZeroBA", {kBMissing, kA}, 0.95f, {{100, 100}, {100, 1}}},
    {"FourGenes",
     {kA, kB, kD, kE},
     0.95f,
     {{100, 50, 75, 41}, {0, 100, 50, 31}, {0, 0, 100, 54}, {0, 0, 0, 1}}},
    {"FourGenesNegativeThresholdMirrorsAll",
     {kA, kB, kD, kE},
     -0.5f,
     {{100, 50, 75, 41}, {50, 100, 50, 31}, {75, 50, 100, 54}, {41, 31, 54, 1}}},
    {"FourGenesNaNThreshold",
     {kA, kB, kD, kE},
     kNaN,
     {{100, 50, 75, 41}, {0, 100, 50, 31}, {0, 0, 100, 54}, {0, 0, 0, 1}}},
    {"FourGenesLowThreshold",
     {kA, kB, kD, kE},
     0.45f,
     {{100, 50, 75, 41}, {50, 100, 50, 31}, {75, 50, 100, 54}, {0, 0, 54, 1}}},
};

INSTANTIATE_TEST_SUITE_P(MIMatrix, MIMatrixCases, ::testing::ValuesIn(kMatrixCases),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- sizes

// One gene: no row is processed, no margin computed; a gene without values
// (count 0, so 1/N and log2 N are infinite) passes and the cell keeps its 1.
TEST(MIMatrix, SingleGeneKeepsTheDriversCell) {
  Gene empty[2] = {};
  CValue cell = 1;
  CValue* rows[1] = {&cell};
  vantor::CalcMIMatrix(empty, 1, 0.95f, rows);
  EXPECT_EQ(1, cell);

  EXPECT_EQ(Cells({{1}}), Compute({kA}, -1.0f));
}

// Only the first sz genes are used; the rest of the array is not read.
TEST(MIMatrix, UsesTheFirstSzGenes) {
  GeneArray genes({kB, kA, kD});
  Matrix mi(2);
  vantor::CalcMIMatrix(genes.get(), 2, 0.95f, mi.get());
  EXPECT_EQ(Cells({{100, 100}, {100, 1}}), mi.cells());
}

// With one sample every gene is constant: every upper cell is 0, nothing is
// mirrored, and the diagonal is 100 except for the last gene.
TEST(MIMatrix, SingleSample) {
  const std::vector<Values> genes = {{0.5f}, {3.5f}, {kNaN}, {20.0f}};
  const Cells expected = {{100, 0, 0, 0}, {0, 100, 0, 0}, {0, 0, 100, 0}, {0, 0, 0, 1}};
  EXPECT_EQ(expected, Compute(genes, 0.95f));
  EXPECT_EQ(expected, Compute(genes, -1.0f));
}

// ------------------------------------------------------- constant row genes

// A gene whose values all fall into one d16 bin has zero entropy. As a row
// gene its cells right of the diagonal are 0 and none is mirrored, for every
// N (rounding residues would otherwise give 100 for N that are not powers of
// two). As a column gene under a non-constant row it gives a cell of 0.
// Genes: constant in bin 2, X (N bins), constant in bin 0 (NaN, negatives,
// values below 1), a copy of X, constant in bin 16 (last gene).
class MIMatrixConstantRow : public ::testing::TestWithParam<UValue> {};

TEST_P(MIMatrixConstantRow, HasZeroCellsAndIsNeverMirrored) {
  const UValue n = GetParam();
  const DValue bin2[] = {2.0f, 2.3f, 2.999f, 2.5f};
  const DValue bin0[] = {kNaN, -1.0f, 0.5f, 0.0f, -kInf, 0.999f};
  const DValue bin16[] = {16.0f, 100.0f, kInf, 1e30f};
  std::vector<Values> genes(5);
  for (UValue k = 0; k < n; ++k) {
    genes[0].push_back(bin2[k % 4]);
    genes[1].push_back(static_cast<DValue>(k % 17) + 0.5f);
    genes[2].push_back(bin0[k % 6]);
    genes[3].push_back(static_cast<DValue>(k % 17) + 0.5f);
    genes[4].push_back(bin16[k % 4]);
  }
  const Cells expected = {{100, 0, 0, 0, 0},
                          {0, 100, 0, 100, 0},
                          {0, 0, 100, 0, 0},
                          {0, 100, 0, 100, 0},
                          {0, 0, 0, 0, 1}};
  EXPECT_EQ(expected, Compute(genes, 0.95f));
  EXPECT_EQ(expected, Compute(genes, -1.0f));
}

INSTANTIATE_TEST_SUITE_P(MIMatrix, MIMatrixConstantRow,
                         ::testing::Values(3u, 5u, 6u, 7u, 4u, 8u, 4097u, 5000u),
                         [](const ::testing::TestParamInfo<UValue>& info) {
                           return "N" + std::to_string(info.param);
                         });

// A constant row gene before a varying one: its cell is 0 and not mirrored,
// its own diagonal 100. Under a varying row it is a column gene with cell 0.
TEST(MIMatrix, ConstantGeneAsRowAndAsColumn) {
  const Values flat = {5.5f, 5.1f, 5.9f};   // bins 5 5 5
  const Values varying = {0.5f, 1.5f, 9.5f};  // bins 0 1 9
  EXPECT_EQ(Cells({{100, 0}, {0, 1}}), Compute({flat, varying}, -1.0f));
  EXPECT_EQ(Cells({{100, 0, 100}, {0, 100, 0}, {100, 0, 1}}),
            Compute({varying, flat, varying}, 0.95f));
}

// ---------------------------------------------------------------- assertions

void NoGenes() { vantor::CalcMIMatrix(nullptr, 0, 0.95f, nullptr); }
void NullGenes() {
  CValue cell = 1;
  CValue* rows[1] = {&cell};
  vantor::CalcMIMatrix(nullptr, 1, 0.95f, rows);
}
void NullGenesBeforeMatrix() { vantor::CalcMIMatrix(nullptr, 1, 0.95f, nullptr); }
void NullMatrix() {
  GeneArray genes({kA, kB});
  vantor::CalcMIMatrix(genes.get(), 2, 0.95f, nullptr);
}
void NullFirstRow() {
  GeneArray genes({kA, kB});
  CValue row1[2] = {0, 1};
  CValue* rows[2] = {nullptr, row1};
  vantor::CalcMIMatrix(genes.get(), 2, 0.95f, rows);
}
void GeneWithoutValues() {
  Gene genes[3] = {};
  DValue values[] = {0.5f, 1.5f};
  genes[0].count = 2;
  genes[0].values = values;
  genes[1].count = 2;  // no values
  Matrix mi(2);
  vantor::CalcMIMatrix(genes, 2, 0.95f, mi.get());
}
void NoSamples() {
  Gene genes[4] = {};
  DValue values[] = {0.5f, 1.5f};
  genes[0].values = values;  // count 0: N is 0
  genes[1].count = 2;
  genes[1].values = values;
  genes[2].count = 2;
  genes[2].values = values;
  Matrix mi(3);
  vantor::CalcMIMatrix(genes, 3, 0.95f, mi.get());
}

TEST(MIMatrixDeathTest, PreconditionsAbortWithTheirExpression) {
  ExpectAssertions({
      {"no genes", NoGenes, "sz > 0"},
      {"null gene array", NullGenes, "__null != gs"},
      {"gene array checked before matrix", NullGenesBeforeMatrix, "__null != gs"},
      {"null matrix", NullMatrix, "__null != MI"},
      {"null first row", NullFirstRow, "__null != \\*MI"},
      {"gene without values", GeneWithoutValues, "\\(0 != dt\\) && \\(0 < sz\\)"},
      {"no samples", NoSamples, "\\(0 != dt1\\) && \\(0 != dt2\\) && \\(0 < sz\\)"},
  });
}

}  // namespace
