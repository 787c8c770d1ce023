// The correlation layout against the literal PearsonCorr loop: the same
// bits for every pair, for every lane width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vantor_corr_layout.h"
#include "support/corr_widths.h"
#include "support/float_bits.h"
#include "support/gene_table.h"
#include "vantor_libdata.h"

using namespace vantor;
using namespace vantor::testing_support;

namespace {

std::vector<TableShape> Shapes() {
  std::vector<TableShape> shapes;
  const UValue samples[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 129};
  const UValue genes[] = {1, 2, 5, 15, 16, 17, 33, 70};
  const double missing[] = {0.0, 0.05, 0.3};
  uint32_t seed = 1;
  for (UValue K : samples)
    for (UValue n : genes)
      for (double miss : missing) shapes.push_back({n, K, miss, (seed % 2) == 0, seed++});
  return shapes;
}

// Every pair of one table at every width: walked in both directions (the
// scratch alternates), each pair exactly once, the bits of PearsonCorr.
void ExpectEveryPairExact(const Gene* genes, UValue n, const std::string& label) {
  for (unsigned W : Widths()) {
    CorrLayout* layout = NewCorrLayout(genes, n, W);
    ASSERT_NE(layout, nullptr);
    CorrScratch* scratch = NewCorrScratch(*layout);
    for (uint64_t r = 0; r < n; ++r) {
      std::vector<char> seen(n, 0);
      uint64_t pairs = 0;
      ForEachCorr(*layout, genes, r, *scratch, [&](uint64_t j, DValue c) {
        ASSERT_TRUE(j > r && j < n && seen[j] == 0) << label << " W " << W << " pair " << r << "," << j;
        seen[j] = 1;
        ++pairs;
        const DValue want = PearsonCorr(&genes[r], &genes[j]);
        ASSERT_EQ(std::memcmp(&c, &want, sizeof c), 0)
            << label << " W " << W << " pair " << r << "," << j << ": " << c << " against " << want;
      });
      ASSERT_EQ(pairs, n - 1 - r) << label << " W " << W << " row " << r;
    }
    FreeCorrScratch(scratch);
    FreeCorrLayout(layout);
  }
}

}  // namespace

TEST(FastCorrTest, GroupAndRunBoundariesHaveTheBitsOfPearsonCorr) {
  // a group is 8 blocks of W genes (32, 64 or 128 genes): one gene short of
  // one and two groups, exactly, and one over; the sample loop has no unroll,
  // so a few counts around the small edges and one long one
  const UValue genes[] = {31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257};
  const UValue samples[] = {1, 2, 3, 8, 9, 17, 64, 129};
  uint32_t seed = 7000;
  for (UValue n : genes)
    for (UValue K : samples)
      for (int pattern = 0; pattern < 3; ++pattern) {
        // complete; one gap in every 13th gene; 5% missing with the awkward genes
        TableShape shape = {n, K, pattern == 2 ? 0.05 : 0.0, pattern == 2, seed++};
        Gene* table = RandomGenes(shape);
        if (pattern == 1) KnockOut(table, n, 13, seed);
        ExpectEveryPairExact(table, n, "n " + std::to_string(n) + " K " + std::to_string(K) +
                                           " pattern " + std::to_string(pattern));
        FreeGenes(table);
      }
}

TEST(FastCorrTest, AwkwardValuesHaveTheBitsOfPearsonCorr) {
  // signed zeros, values whose squares underflow or overflow, subnormals,
  // infinities and NaN, all read as valid; and genes constant over the
  // samples they share with some other gene only
  const DValue palette[] = {0.0f,   -0.0f,   1.0f,   -1.0f, 2.5f,     5.0f,      1e-30f, -1e-30f,
                            1e-40f, 1e30f,   -1e30f, 3.4e38f, -3.4e38f, INFINITY, -INFINITY, NAN};
  const unsigned kinds = 9;
  uint32_t seed = 8000;
  for (UValue n : {7u, 17u, 70u, 131u})
    for (UValue K : {3u, 4u, 9u, 33u, 65u}) {
      std::mt19937 rng(seed++);
      std::normal_distribution<double> noise(0.0, 1.0);
      std::vector<DValue> values(static_cast<size_t>(n) * K);
      std::vector<unsigned char> valid(values.size(), 1);
      for (UValue i = 0; i < n; ++i) {
        const unsigned kind = static_cast<unsigned>(rng() % kinds);
        for (UValue k = 0; k < K; ++k) {
          const size_t at = static_cast<size_t>(i) * K + k;
          DValue v = static_cast<DValue>(3.0 + noise(rng));
          switch (kind) {
            case 0: v = palette[rng() % 16]; break;                  // any awkward value
            case 1: if (rng() % 4 == 0) v = palette[rng() % 16]; break;
            case 2: if (k % 2 == 1) v = 5.0f; break;                 // constant on odd samples
            case 3: valid[at] = k % 2 == 1; break;                    // only odd samples valid
            case 4: v = (k % 2 == 0) ? 0.0f : -0.0f; break;          // constant: -0 == +0
            case 5: valid[at] = k < 2; break;                         // two valid samples
            case 6: valid[at] = k < 3; break;                         // three valid samples
            case 7: valid[at] = rng() % 3 != 0; break;
            default: break;
          }
          values[at] = v;
        }
      }
      Gene* table = MakeGenes(values, valid, n, K);
      ExpectEveryPairExact(table, n, "awkward n " + std::to_string(n) + " K " + std::to_string(K));
      FreeGenes(table);
    }
}

TEST(FastCorrTest, EveryPairHasTheBitsOfPearsonCorr) {
  for (const TableShape& shape : Shapes()) {
    Gene* genes = RandomGenes(shape);
    for (unsigned W : Widths()) {
      CorrLayout* layout = NewCorrLayout(genes, shape.n, W);
      ASSERT_NE(layout, nullptr);
      CorrScratch* scratch = NewCorrScratch(*layout);
      for (uint64_t r = 0; r < shape.n; ++r) {
        uint64_t next = r + 1;  // every pair exactly once, whatever the walking order
        std::vector<char> seen(shape.n, 0);
        ForEachCorr(*layout, genes, r, *scratch, [&](uint64_t j, DValue c) {
          ASSERT_GT(j, r);
          ASSERT_LT(j, shape.n);
          ASSERT_EQ(seen[j], 0);
          seen[j] = 1;
          ++next;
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

TEST(FastCorrTest, UnequalCountsFallBackToTheLiteralPath) {
  TableShape shape = {4, 10, 0.0, false, 9};
  Gene* genes = RandomGenes(shape);
  genes[2].count = 9;
  EXPECT_EQ(NewCorrLayout(genes, 4, 4), nullptr);
  genes[2].count = 10;
  FreeGenes(genes);
}
