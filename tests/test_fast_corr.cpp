// The correlation fast path against the literal PearsonCorr loop: the same
// bits for every pair, the same matrix and tallies, for every lane width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "support/float_bits.h"
#include "corr_layout.h"
#include "corr_pool.h"
#include "support/gene_table.h"

using namespace vantor;
using namespace vantor::testing_support;

using vantor::testing_support::Bits;

namespace {

// Width 4 is in the list on every machine, while 8 and 16 join only when the CPU reports AVX2 or
// AVX-512F, so no test runs a lane width whose instructions would trap.
std::vector<unsigned> Widths() {
  std::vector<unsigned> widths = {4};
  if (__builtin_cpu_supports("avx2")) widths.push_back(8);
  if (__builtin_cpu_supports("avx512f")) widths.push_back(16);
  return widths;
}

// The product is 13 * 8 * 3 = 312 tables. The sample counts sit on and beside 8, 16 and 64, where
// a last block of lanes is full, one short or one over.
std::vector<TableShape> Shapes() {
  std::vector<TableShape> shapes;
  const UValue samples[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 129};
  const UValue genes[] = {1, 2, 5, 15, 16, 17, 33, 70};
  const double missing[] = {0.0, 0.05, 0.3};
  uint32_t seed = 1;
  // A braced list is evaluated left to right, so the parity test reads the seed before it is
  // incremented: seed 1 gives false, seed 2 true. With three missing rates per gene count, each
  // rate meets both settings.
  for (UValue K : samples)
    for (UValue n : genes)
      for (double miss : missing) shapes.push_back({n, K, miss, (seed % 2) == 0, seed++});
  return shapes;
}


}  // namespace

TEST(FastCorrTest, EveryPairHasTheBitsOfPearsonCorr) {
  for (const TableShape& shape : Shapes()) {
    Gene* genes = RandomGenes(shape);
    for (unsigned W : Widths()) {
      CorrLayout* layout = NewCorrLayout(genes, shape.n, W);
      ASSERT_NE(layout, nullptr);
      CorrScratch* scratch = NewCorrScratch(*layout);
      for (uint64_t r = 0; r < shape.n; ++r) {
        // Starts at r + 1 and grows by one per visited pair, so it ends at n only after n - 1 - r
        // visits. For n = 5 and r = 2 it goes from 3 to 5, for pairs 3 and 4.
        uint64_t next = r + 1;  // every pair exactly once, whatever the walking order
        std::vector<char> seen(shape.n, 0);
        // A failed ASSERT in here leaves only the lambda, so the walk goes on to the next pair.
        ForEachCorr(*layout, genes, r, *scratch, [&](uint64_t j, DValue c) {
          ASSERT_GT(j, r);
          ASSERT_LT(j, shape.n);
          ASSERT_EQ(seen[j], 0);
          seen[j] = 1;
          ++next;
          // Comparing bits lets equal NaNs match and tells -0 from +0, which a float comparison
          // would not.
          ASSERT_EQ(Bits(c), Bits(PearsonCorr(&genes[r], &genes[j])))
              << "W " << W << " n " << shape.n << " K " << shape.K << " seed " << shape.seed
              << " pair " << r << "," << j;
        });
        ASSERT_EQ(next, shape.n > r ? shape.n : r + 1);
      }
      FreeCorrScratch(scratch);
      FreeCorrLayout(layout);
    }
    FreeGenes(genes);
  }
}

TEST(FastCorrTest, PoolMatrixAndTalliesMatchTheLiteralPool) {
  struct Rule {
    int power;
    DValue threshold;
  } rules[] = {{1, 0.5f}, {2, 0.25f}, {6, 0.0001f}, {-1, 0.9f}, {1, -1.0f}};
  uint32_t seed = 500;
  for (UValue n : {0u, 1u, 3u, 17u, 40u}) {
    for (double miss : {0.0, 0.1}) {
      TableShape shape = {n, 33, miss, true, seed++};
      Gene* genes = RandomGenes(shape);
      for (const Rule& rule : rules) {
        CValue** want = NewMatrix(n);
        // Both runs start from the same non-zero tallies, so a path that overwrites them cannot
        // pass for one that adds to them.
        std::vector<CValue> wantCount(n, 3);
        std::vector<DValue> wantWeight(n, 0.5f);
        CalcCorrMatrixPooled(0, 1, genes, wantCount.data(), wantWeight.data(), n, rule.power,
                             rule.threshold, want);
        for (unsigned W : Widths()) {
          CValue** got = NewMatrix(n);
          std::vector<CValue> gotCount(n, 3);
          std::vector<DValue> gotWeight(n, 0.5f);
          // Three threads against the single thread of the reference: since the weights must agree
          // bit for bit, the order in which threads finish must not show in the sums.
          CalcCorrMatrixPooled(W, 3, genes, gotCount.data(), gotWeight.data(), n, rule.power,
                               rule.threshold, got);
          EXPECT_TRUE(SameMatrix(want, got, n)) << "W " << W << " n " << n;
          EXPECT_EQ(wantCount, gotCount);
          for (UValue g = 0; g < n; ++g) EXPECT_EQ(Bits(wantWeight[g]), Bits(gotWeight[g]));
          DeleteMatrix(got, n);
        }
        DeleteMatrix(want, n);
      }
      FreeGenes(genes);
    }
  }
}

TEST(FastCorrTest, UnequalCountsFallBackToTheLiteralPath) {
  TableShape shape = {4, 10, 0.0, false, 9};
  Gene* genes = RandomGenes(shape);
  // One record now claims 9 values where the others have 10, which must give no layout at all. The
  // count is put back before the table is released.
  genes[2].count = 9;
  EXPECT_EQ(NewCorrLayout(genes, 4, 4), nullptr);
  genes[2].count = 10;
  FreeGenes(genes);
}

TEST(FastCorrTest, RoundfCellEqualsRoundfOnEveryFloat) {
  // all 2^32 bit patterns, split over the machine's threads
  const unsigned parts = std::max(1u, std::thread::hardware_concurrency());
  std::vector<uint32_t> firstBad(parts, 0);
  // Each thread writes only its own slot, so no lock is needed. The elements are char because
  // vector<bool> would pack several threads' flags into one shared byte.
  std::vector<char> bad(parts, 0);
  std::vector<std::thread> workers;
  for (unsigned p = 0; p < parts; ++p) {
    workers.emplace_back([&, p] {
      // Multiplying before dividing makes neighbouring ranges meet and the last one end at exactly
      // 2^32; with 3 parts, part 1 starts at 1431655765. The counter needs 64 bits, as a 32-bit
      // one would wrap before reaching that end.
      const uint64_t begin = (uint64_t(1) << 32) * p / parts;
      const uint64_t end = (uint64_t(1) << 32) * (p + 1) / parts;
      for (uint64_t bits = begin; bits < end; ++bits) {
        DValue x;
        const uint32_t b = static_cast<uint32_t>(bits);
        std::memcpy(&x, &b, sizeof x);
        if (RoundfCell(x) != CellOfRounded(std::roundf(x))) {
          bad[p] = 1;
          firstBad[p] = b;
          return;
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  // The flag decides, not the pattern: 0 is itself a tested input, +0.0.
  for (unsigned p = 0; p < parts; ++p) EXPECT_EQ(bad[p], 0) << std::hex << firstBad[p];
}
