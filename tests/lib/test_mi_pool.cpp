// The threaded MI matrix against CalcMIMatrix: the same cells for every
// thread count, rows in any order, and the literal form's assertions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/gene_table.h"
#include "support/assertions.h"
#include "vantor_libadvdata.h"
#include "vantor_parallel.h"
#include "vantor_simd.h"

using namespace vantor;
using namespace vantor::testing_support;

namespace {

const UValue kThreadCounts[] = {1, 2, 7, 64};

// ---------------------------------------------------------------------------
// CalcMIMatrixThreaded

struct TableCase {
  const char* label;
  UValue n;
  UValue K;
  double missing;
  bool specials;  // constant genes, bin edges, infinities, NaN flagged valid
  DValue threshold;
};

const TableCase kTables[] = {
    {"one gene", 1, 16, 0.0, false, 0.95f},
    {"two genes", 2, 7, 0.0, true, 0.95f},
    {"three genes", 3, 64, 0.1, true, 0.95f},
    {"more threads than rows", 9, 17, 0.05, true, 0.5f},
    {"every cell mirrored", 40, 33, 0.1, true, -1.0f},
    {"nothing mirrored: NaN threshold", 40, 65, 0.0, true, NAN},
    {"nothing mirrored: threshold 2", 41, 128, 0.0, true, 2.0f},
    {"threshold 0", 77, 9, 0.1, true, 0.0f},
    {"power-of-two samples", 50, 16, 0.0, true, 0.95f},
    {"one mask word", 150, 63, 0.02, false, 0.95f},
    {"two mask words", 150, 100, 0.02, true, 0.3f},
    {"four mask words", 130, 200, 0.05, true, 0.95f},
};

TEST(MIPoolTest, SameCellsAsCalcMIMatrixForEveryThreadCount) {
  for (const TableCase& c : kTables) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      Gene* genes = TableWithConstants(c.n, c.K, c.missing, c.specials, 1000 * seed + c.n);
      CValue** want = NewMatrix(c.n);
      CalcMIMatrix(genes, c.n, c.threshold, want);
      for (UValue threads : kThreadCounts) {
        CValue** got = NewMatrix(c.n);
        CalcMIMatrixThreaded(threads, genes, c.n, c.threshold, got);
        EXPECT_TRUE(SameMatrix(want, got, c.n))
            << c.label << ", seed " << seed << ", " << threads << " threads";
        DeleteMatrix(got, c.n);
      }
      DeleteMatrix(want, c.n);
      FreeGenes(genes);
    }
  }
}

// Thread counts the pool bounds: 0 is one thread, a negative count (a huge
// UValue) no more than the rows.
TEST(MIPoolTest, ZeroAndHugeThreadCounts) {
  Gene* genes = TableWithConstants(12, 20, 0.1, true, 5);
  CValue** want = NewMatrix(12);
  CalcMIMatrix(genes, 12, 0.95f, want);
  for (UValue threads : {0u, static_cast<UValue>(-3)}) {
    CValue** got = NewMatrix(12);
    CalcMIMatrixThreaded(threads, genes, 12, 0.95f, got);
    EXPECT_TRUE(SameMatrix(want, got, 12)) << threads << " threads";
    DeleteMatrix(got, 12);
  }
  DeleteMatrix(want, 12);
  FreeGenes(genes);
}

// Over a million values the bin masks are built on the threads too, a
// block of 256 genes each.
TEST(MIPoolTest, MasksBuiltOnSeveralThreads) {
  const UValue n = 600, K = 1800;
  Gene* genes = TableWithConstants(n, K, 0.05, true, 600);
  CValue** want = NewMatrix(n);
  CalcMIMatrix(genes, n, 0.95f, want);
  for (UValue threads : {2u, 7u}) {
    CValue** got = NewMatrix(n);
    CalcMIMatrixThreaded(threads, genes, n, 0.95f, got);
    EXPECT_TRUE(SameMatrix(want, got, n)) << threads << " threads";
    DeleteMatrix(got, n);
  }
  DeleteMatrix(want, n);
  FreeGenes(genes);
}

// At 128 samples the term table has over a million entries and is built on
// the threads too; every kernel the CPU runs reads it from every thread.
TEST(MIPoolTest, TermTableBuiltOnSeveralThreads) {
  const UValue n = 200, K = 128;
  Gene* genes = TableWithConstants(n, K, 0.05, true, 128);
  CValue** want = NewMatrix(n);
  CalcMIMatrixLiteral(genes, n, 0.95f, want);
  for (MIKernel kernel : {MIKernel::kPortable, MIKernel::kAvx2, MIKernel::kAvx512}) {
    if (!MIKernelSupported(kernel)) continue;
    MIRowState* state = NewMIRowStateWith(genes, n, 0.95f, 7, kernel);
    ASSERT_EQ(kernel, MIRowsKernel(state));
    CValue** got = NewMatrix(n);
    std::atomic<uint64_t> next(0);
    auto body = [&](uint32_t) {
      MIRowCache* cache = NewMIRowCache(state);
      uint64_t i;
      while (NextIndex(next, n - 1, i)) CalcMIRow(state, static_cast<UValue>(i), got, cache);
      FreeMIRowCache(cache);
    };
    RunOnThreads(7, body);
    EXPECT_TRUE(SameMatrix(want, got, n)) << "kernel " << static_cast<int>(kernel);
    FreeMIRowState(state);
    DeleteMatrix(got, n);
  }
  DeleteMatrix(want, n);
  FreeGenes(genes);
}

// A gene whose count is not the first gene's: the fast path declines, and the
// rows come from the literal form.
TEST(MIPoolTest, LiteralRowsWhereTheFastPathDoesNotApply) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const UValue n = 30, K = 24;
    Gene* genes = TableWithConstants(n, K, 0.1, true, 77 + seed);
    genes[n / 3].count = K - 5;  // its margin counts fewer values than its joint tables read
    MIRowState* state = NewMIRowState(genes, n, 0.95f, 4);
    EXPECT_FALSE(MIRowsFast(state));
    FreeMIRowState(state);
    CValue** want = NewMatrix(n);
    CalcMIMatrix(genes, n, 0.95f, want);
    for (UValue threads : kThreadCounts) {
      CValue** got = NewMatrix(n);
      CalcMIMatrixThreaded(threads, genes, n, 0.95f, got);
      EXPECT_TRUE(SameMatrix(want, got, n)) << "seed " << seed << ", " << threads << " threads";
      DeleteMatrix(got, n);
    }
    genes[n / 3].count = K;
    DeleteMatrix(want, n);
    FreeGenes(genes);
  }
}

// Rows computed in any order, each normalised value included, are those of
// the literal form: no row depends on another.
TEST(MIPoolTest, RowsInAnyOrderGiveTheLiteralValues) {
  const UValue n = 60, K = 40;
  for (bool fast : {true, false}) {
    Gene* genes = TableWithConstants(n, K, 0.1, true, fast ? 11 : 12);
    if (!fast) genes[1].count = K - 1;
    CValue** want = NewMatrix(n);
    std::vector<DValue> wantM(n * n, 0.0f), gotM(n * n, 0.0f);
    CalcMIMatrixLiteral(genes, n, 0.5f, want, wantM.data());
    CValue** got = NewMatrix(n);
    MIRowState* state = NewMIRowState(genes, n, 0.5f, 1);
    ASSERT_EQ(fast, MIRowsFast(state));
    MIRowCache* cache = NewMIRowCache(state);
    std::vector<UValue> order(n - 1);
    for (UValue i = 0; i + 1 < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    for (UValue i : order) CalcMIRow(state, i, got, cache, gotM.data());
    FreeMIRowCache(cache);
    FreeMIRowState(state);
    EXPECT_TRUE(SameMatrix(want, got, n)) << (fast ? "fast" : "literal");
    EXPECT_EQ(0, std::memcmp(wantM.data(), gotM.data(), wantM.size() * sizeof(DValue)))
        << (fast ? "fast" : "literal");
    genes[1].count = K;
    DeleteMatrix(want, n);
    DeleteMatrix(got, n);
    FreeGenes(genes);
  }
}

// One row alone, without a matrix: its own cells and the mirror bits give
// back every cell of CalcMIMatrix.
TEST(MIPoolTest, RowCellsAndMirrorBitsRebuildTheMatrix) {
  for (const TableCase& c : kTables) {
    for (bool fast : {true, false}) {
      Gene* genes = TableWithConstants(c.n, c.K, c.missing, c.specials, 77 + c.n);
      if (!fast && c.n > 1) genes[c.n - 1].count = c.K - 1;  // the literal rows serve
      CValue** want = NewMatrix(c.n);
      CalcMIMatrix(genes, c.n, c.threshold, want);
      CValue** got = NewMatrix(c.n);
      MIRowState* state = NewMIRowState(genes, c.n, c.threshold, 1);
      EXPECT_EQ(fast || c.n == 1, MIRowsFast(state)) << c.label;
      MIRowCache* cache = NewMIRowCache(state);
      std::vector<uint64_t> mirrored((c.n + 63) / 64);
      for (UValue i = 0; i + 1 < c.n; ++i) {
        std::fill(mirrored.begin(), mirrored.end(), 0);
        CalcMIRowCells(state, i, got[i], mirrored.data(), cache);
        for (UValue j = i + 1; j < c.n; ++j)
          if (mirrored[j / 64] >> (j % 64) & 1) got[j][i] = got[i][j];
      }
      FreeMIRowCache(cache);
      FreeMIRowState(state);
      EXPECT_TRUE(SameMatrix(want, got, c.n)) << c.label << (fast ? ", fast" : ", literal");
      if (!fast && c.n > 1) genes[c.n - 1].count = c.K;
      DeleteMatrix(want, c.n);
      DeleteMatrix(got, c.n);
      FreeGenes(genes);
    }
  }
}

// Row i writes MI[i][i], MI[i][j] and MI[j][i] for j > i, and nothing else.
TEST(MIPoolTest, ARowWritesOnlyItsOwnCells) {
  const UValue n = 20, K = 30;
  const CValue kUntouched = 85;
  for (bool fast : {true, false}) {
    Gene* genes = TableWithConstants(n, K, 0.0, true, 21);
    if (!fast) genes[2].count = K - 1;
    MIRowState* state = NewMIRowState(genes, n, -1.0f, 1);  // mirrors every cell
    MIRowCache* cache = NewMIRowCache(state);
    for (UValue i : {0u, 7u, n - 2}) {
      CValue** m = NewMatrix(n);
      for (UValue r = 0; r < n; ++r) std::memset(m[r], kUntouched, n);
      CalcMIRow(state, i, m, cache);
      for (UValue r = 0; r < n; ++r) {
        for (UValue c = 0; c < n; ++c) {
          const bool own = (r == i && c >= i) || (c == i && r > i);
          if (!own) {
            EXPECT_EQ(kUntouched, m[r][c]) << "row " << i << " wrote " << r << "," << c;
          }
        }
      }
      EXPECT_EQ(100, m[i][i]);
      DeleteMatrix(m, n);
    }
    FreeMIRowCache(cache);
    FreeMIRowState(state);
    genes[2].count = K;
    FreeGenes(genes);
  }
}

// The literal form's assertions, in its order: a table it aborts on aborts
// the threaded form with the same expression.
void ThreadedNoGenes() {
  Gene* genes = TableWithConstants(2, 4, 0.0, false, 1);
  CValue** m = NewMatrix(2);
  CalcMIMatrixThreaded(4, genes, 0, 0.95f, m);
}

void ThreadedNullMatrix() {
  Gene* genes = TableWithConstants(2, 4, 0.0, false, 1);
  CalcMIMatrixThreaded(4, genes, 2, 0.95f, nullptr);
}

void ThreadedGeneWithoutValues() {
  Gene* genes = TableWithConstants(5, 4, 0.0, false, 1);
  genes[0].values = nullptr;  // the last gene whose margin the literal form computes
  CValue** m = NewMatrix(5);
  CalcMIMatrixThreaded(4, genes, 5, 0.95f, m);
}

void ThreadedNoSamples() {
  Gene* genes = TableWithConstants(3, 2, 0.0, false, 1);
  genes[0].count = 0;  // N is 0; genes 1 and 2 still have their values
  CValue** m = NewMatrix(3);
  CalcMIMatrixThreaded(4, genes, 3, 0.95f, m);
}

// The literal form reaches the first row's self table before the last
// gene's margin.
void ThreadedNoSamplesBeforeGeneWithoutValues() {
  Gene* genes = TableWithConstants(3, 2, 0.0, false, 1);
  genes[0].count = 0;
  genes[2].values = nullptr;
  CValue** m = NewMatrix(3);
  CalcMIMatrixThreaded(4, genes, 3, 0.95f, m);
}

TEST(MIRowsDeathTest, AbortsAsTheLiteralFormDoes) {
  ExpectAssertions({
      {"no genes", ThreadedNoGenes, "sz > 0"},
      {"null matrix", ThreadedNullMatrix, "__null != MI"},
      {"gene without values", ThreadedGeneWithoutValues, "\\(0 != dt\\) && \\(0 < sz\\)"},
      {"no samples", ThreadedNoSamples, "\\(0 != dt1\\) && \\(0 != dt2\\) && \\(0 < sz\\)"},
      {"no samples before a gene without values", ThreadedNoSamplesBeforeGeneWithoutValues,
       "\\(0 != dt1\\) && \\(0 != dt2\\) && \\(0 < sz\\)"},
  });
}

}  // namespace
