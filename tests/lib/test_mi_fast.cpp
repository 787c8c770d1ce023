// The mutual-information fast path against the literal form: the same
// matrix, byte for byte, on generated tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/gene_table.h"
#include "vantor_libadvdata.h"
#include "vantor_mi_row.h"
#include "vantor_simd.h"

using namespace vantor;
using namespace vantor::testing_support;

TEST(FastMITest, MatrixMatchesTheLiteralForm) {
  const UValue samples[] = {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 63, 64, 65, 129, 200};
  const UValue geneCounts[] = {1, 2, 3, 9, 40};
  const DValue thresholds[] = {0.95f, 0.3f, 0.0f, -1.0f, NAN};
  uint32_t seed = 1000;
  for (UValue K : samples) {
    for (UValue n : geneCounts) {
      for (double missing : {0.0, 0.1}) {
        TableShape shape = {n, K, missing, (seed % 3) != 0, seed};
        ++seed;
        Gene* genes = RandomGenes(shape);
        const DValue threshold = thresholds[seed % 5];
        CValue** want = NewMatrix(n);
        CValue** got = NewMatrix(n);
        // every normalised value, not only its rounded cell
        std::vector<DValue> wantM(n * n, 0.0f), gotM(n * n, 0.0f);
        CalcMIMatrixLiteral(genes, n, threshold, want, wantM.data());
        ASSERT_TRUE(CalcMIMatrixFast(genes, n, threshold, got, gotM.data()));
        EXPECT_TRUE(SameMatrix(want, got, n))
            << "n " << n << " K " << K << " seed " << shape.seed;
        EXPECT_EQ(0, std::memcmp(wantM.data(), gotM.data(), wantM.size() * sizeof(DValue)))
            << "n " << n << " K " << K << " seed " << shape.seed;
        DeleteMatrix(want, n);
        DeleteMatrix(got, n);
        FreeGenes(genes);
      }
    }
  }
}

TEST(FastMITest, DeclinesTablesItDoesNotTake) {
  TableShape shape = {3, 10, 0.0, false, 77};
  Gene* genes = RandomGenes(shape);
  CValue** m = NewMatrix(3);
  genes[1].count = 9;  // a count that differs from the first gene's
  EXPECT_FALSE(CalcMIMatrixFast(genes, 3, 0.5f, m));
  genes[1].count = 10;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m[i][j], i == j ? 1 : 0);  // untouched
  DeleteMatrix(m, 3);
  FreeGenes(genes);
}

// The fast rows' cell rounding against MICell: every half-way point of the
// usual range and its neighbours, the ends of the 32-bit range, the
// special values and random floats of every size.
TEST(FastMITest, FastCellIsMICell) {
  std::vector<DValue> values = {0.0f, -0.0f, NAN, -NAN, INFINITY, -INFINITY,
                                std::numeric_limits<DValue>::denorm_min(),
                                std::numeric_limits<DValue>::max(),
                                -std::numeric_limits<DValue>::max(),
                                21474836.0f, 21474836.5f, -21474836.0f, -21474838.0f,
                                21474838.0f, 1e10f, -1e10f};
  for (int k = -30000; k <= 30000; ++k) {
    const DValue half = static_cast<DValue>((k + 0.5) / 100.0);
    values.push_back(half);
    values.push_back(std::nextafter(half, INFINITY));
    values.push_back(std::nextafter(half, -INFINITY));
    values.push_back(static_cast<DValue>(k / 100.0));
  }
  std::mt19937 rng(7);
  for (int k = 0; k < 200000; ++k) {
    uint32_t bits = static_cast<uint32_t>(rng());
    DValue v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }
  for (DValue m : values) ASSERT_EQ(MICell(m), MICellFast(m)) << m;
}

// Every kernel this CPU runs, forced in turn, against the literal form:
// cells, normalised values and mirror bits, on tables with one-bin and
// constant genes, missing values and sample counts on each side of a mask
// word, up to those where the term table gives way to the cache.
TEST(FastMITest, EveryKernelMatchesTheLiteralForm) {
  struct Case {
    UValue n, K;
    double missing;
    DValue threshold;
  };
  const Case cases[] = {
      {1, 16, 0.0, 0.95f},    {2, 1, 0.0, 0.95f},     {3, 2, 0.1, -1.0f},
      {3, 3, 0.0, 0.0f},      {40, 63, 0.1, 0.5f},    {40, 64, 0.0, 0.95f},
      {41, 65, 0.05, 1.0f},   {70, 127, 0.0, 1.5f},   {33, 128, 0.1, NAN},
      {300, 129, 0.05, 0.95f}, {260, 200, 0.02, 0.0f}, {37, 57, 0.0, 0.5f},
      {3, 1000, 0.1, 0.95f},  {2, 5000, 0.0, -1.0f},
  };
  const MIKernel kernels[] = {MIKernel::kCache, MIKernel::kPortable, MIKernel::kPopcnt,
                              MIKernel::kAvx2, MIKernel::kAvx512};
  uint32_t seed = 500;
  for (const Case& c : cases) {
    Gene* genes = TableWithConstants(c.n, c.K, c.missing, true, ++seed);
    CValue** want = NewMatrix(c.n);
    std::vector<DValue> wantM(static_cast<size_t>(c.n) * c.n, 0.0f);
    CalcMIMatrixLiteral(genes, c.n, c.threshold, want, wantM.data());
    for (MIKernel kernel : kernels) {
      if (!MIKernelSupported(kernel)) continue;
      SCOPED_TRACE(::testing::Message() << "n " << c.n << " K " << c.K << " kernel "
                                        << static_cast<int>(kernel));
      MIRowState* state = NewMIRowStateWith(genes, c.n, c.threshold, 1, kernel);
      // the term table serves up to about 200 samples
      EXPECT_EQ(c.K > 200 ? MIKernel::kCache : kernel, MIRowsKernel(state));
      MIRowCache* cache = NewMIRowCache(state);
      CValue** got = NewMatrix(c.n);
      CValue** fromCells = NewMatrix(c.n);
      std::vector<DValue> gotM(wantM.size(), 0.0f);
      std::vector<uint64_t> mirrored((c.n + 63) / 64);
      for (UValue i = 0; i + 1 < c.n; ++i) {
        CalcMIRow(state, i, got, cache, gotM.data());
        std::fill(mirrored.begin(), mirrored.end(), 0);
        CalcMIRowCells(state, i, fromCells[i], mirrored.data(), cache);
        for (UValue j = i + 1; j < c.n; ++j)
          if (mirrored[j / 64] >> (j % 64) & 1) fromCells[j][i] = fromCells[i][j];
      }
      EXPECT_TRUE(SameMatrix(want, got, c.n));
      EXPECT_TRUE(SameMatrix(want, fromCells, c.n));
      EXPECT_EQ(0, std::memcmp(wantM.data(), gotM.data(), wantM.size() * sizeof(DValue)));
      DeleteMatrix(got, c.n);
      DeleteMatrix(fromCells, c.n);
      FreeMIRowCache(cache);
      FreeMIRowState(state);
    }
    DeleteMatrix(want, c.n);
    FreeGenes(genes);
  }
}
