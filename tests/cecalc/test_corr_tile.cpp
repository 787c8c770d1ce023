// ForEachCorrTile against PearsonCorr, bit for bit: every width the CPU
// runs, tile heights around the micro tile, tiles starting and ending at
// block, micro-tile and panel edges, odd gene and sample counts, missing
// values, flat genes and values that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vantor_corr_layout.h"
#include "support/corr_widths.h"
#include "support/double_corr.h"
#include "support/float_bits.h"
#include "support/gene_table.h"
#include "vantor_libdata.h"

using namespace vantor;
using namespace vantor::testing_support;

namespace {

// A random table with the awkward genes on top: constant genes, genes with
// two and with three valid samples, an infinity and a NaN read as valid.
Gene* AwkwardTable(UValue n, UValue K, double missing, uint32_t seed) {
  Gene* genes = RandomGenes({n, K, missing, missing > 0.01, seed});
  auto at = [n](UValue i) { return i % n; };
  if (n >= 2) MakeConstant(genes, at(1), 5.0f);
  for (UValue k = 0; k < K && n >= 4; ++k) {
    genes[at(3)].valid[k] = k < 2;  // two valid samples
    genes[at(n / 2)].valid[k] = genes[at(n / 2)].valid[k] && k != 1;
  }
  if (n >= 6 && K >= 3) {
    genes[at(5)].values[K / 2] = INFINITY;
    genes[at(5)].valid[K / 2] = 1;
    genes[at(n - 1)].values[0] = NAN;
    genes[at(n - 1)].valid[0] = 1;
    for (UValue k = 3; k < K; ++k) genes[at(4)].valid[k] = 0;  // three valid samples
  }
  return genes;
}

// Covers the rows with tiles: the first `first` rows (0 for none), then
// tiles of `height`; checks the runs and every pair against `want`.
void ExpectTilesExact(const CorrLayout& L, const Gene* genes, const std::vector<DValue>& want,
                      uint64_t first, uint64_t height, const std::string& label) {
  const uint64_t n = L.n;
  CorrScratch* scratch = NewCorrScratch(L);
  std::vector<DValue> got(n * n);
  std::vector<unsigned char> seen(n * n, 0);
  std::vector<uint64_t> end(n, 0);  // where each row's last run ended
  uint64_t r0 = 0;
  while (r0 < n) {
    const uint64_t h = r0 == 0 && first > 0 ? first : height;
    const uint64_t r1 = r0 + h < n ? r0 + h : n;
    ForEachCorrTile(L, genes, r0, r1, *scratch,
                    [&](uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) {
                      ASSERT_TRUE(i >= r0 && i < r1 && j0 > i && j0 < j1 && j1 <= n)
                          << label << " run " << i << ": " << j0 << ".." << j1;
                      ASSERT_GE(j0, end[i]) << label << " row " << i << " runs out of order";
                      end[i] = j1;
                      for (uint64_t j = j0; j < j1; ++j) {
                        ASSERT_EQ(seen[i * n + j]++, 0) << label << " pair " << i << "," << j;
                        got[i * n + j] = c[j - j0];
                      }
                    });
    r0 = r1;
  }
  FreeCorrScratch(scratch);
  for (uint64_t i = 0; i < n; ++i)
    for (uint64_t j = i + 1; j < n; ++j) {
      ASSERT_EQ(seen[i * n + j], 1) << label << " pair " << i << "," << j << " missing";
      ASSERT_EQ(Bits(got[i * n + j]), Bits(want[i * n + j]))
          << label << " pair " << i << "," << j << ": " << got[i * n + j] << " against "
          << want[i * n + j];
    }
}

std::vector<DValue> Reference(const Gene* genes, uint64_t n) {
  std::vector<DValue> want(n * n, 0);
  for (uint64_t i = 0; i < n; ++i)
    for (uint64_t j = i + 1; j < n; ++j) want[i * n + j] = PearsonCorr(&genes[i], &genes[j]);
  return want;
}

// Every tile height 1 .. 2R+1, and tiles of R+1 after a first tile that ends
// at each block, micro-tile and panel edge (and one row short of the end).
void ExpectEveryTilingExact(const Gene* genes, UValue n, unsigned W, const std::string& label) {
  CorrLayout* L = NewCorrLayout(genes, n, W);
  ASSERT_NE(L, nullptr);
  const std::vector<DValue> want = Reference(genes, n);
  const std::string at = label + " W " + std::to_string(W);
  for (uint64_t h = 1; h <= 2 * L->R + 1; ++h)
    ExpectTilesExact(*L, genes, want, 0, h, at + " height " + std::to_string(h));
  const uint64_t edges[] = {W, L->NB * W, L->panelBlocks * W, uint64_t{n} - 1};
  for (uint64_t e : edges)
    for (uint64_t first = e - 1; first <= e + 1; ++first)
      if (first > 0 && first < n)
        ExpectTilesExact(*L, genes, want, first, L->R + 1,
                         at + " first " + std::to_string(first));
  ExpectTilesExact(*L, genes, want, 0, CorrTileRows(*L), at + " hint");
  FreeCorrLayout(L);
}

}  // namespace

TEST(CorrTileTest, OddShapesHaveTheBitsOfPearsonCorr) {
  const UValue samples[] = {1, 2, 3, 17, 127, 129};
  const double missing[] = {0.0, 0.05, 0.5};
  uint32_t seed = 100;
  for (unsigned W : Widths()) {
    CorrLayout* probe = NewCorrLayout(nullptr, 0, W);  // null: no genes
    ASSERT_EQ(probe, nullptr);
    unsigned R = 0, NB = 0;
    {
      Gene* one = RandomGenes({1, 1, 0.0, false, 1});
      CorrLayout* L = NewCorrLayout(one, 1, W);
      R = L->R;
      NB = L->NB;
      FreeCorrLayout(L);
      FreeGenes(one);
    }
    const UValue genes[] = {1, 2, W - 1, W, W + 1, NB * W - 1, NB * W + 1, 2 * NB * W + R};
    for (UValue n : genes)
      for (UValue K : samples)
        for (double miss : missing) {
          Gene* table = AwkwardTable(n, K, miss, seed++);
          ExpectEveryTilingExact(table, n, W,
                                 "n " + std::to_string(n) + " K " + std::to_string(K) +
                                     " missing " + std::to_string(miss));
          FreeGenes(table);
        }
  }
}

TEST(CorrTileTest, PanelEdgesHaveTheBitsOfPearsonCorr) {
  // long samples make short panels: a few panels, and tiles across their edges
  const UValue K = 129;
  uint32_t seed = 900;
  for (unsigned W : Widths())
    for (double miss : {0.0, 0.05}) {
      Gene* one = RandomGenes({1, K, 0.0, false, 1});
      CorrLayout* probe = NewCorrLayout(one, 1, W);
      const UValue n = static_cast<UValue>(probe->panelBlocks * W + probe->R + 1);
      FreeCorrLayout(probe);
      FreeGenes(one);
      Gene* table = AwkwardTable(n, K, miss, seed++);
      ExpectEveryTilingExact(table, n, W, "panel n " + std::to_string(n));
      FreeGenes(table);
    }
}

TEST(CorrTileTest, NonFiniteAndFlatGenesEverywhere) {
  // every tenth value not finite or huge (a square that overflows), read as
  // valid, with missing values beside them; and genes constant over the
  // samples they share with others only
  const DValue palette[] = {INFINITY, -INFINITY, NAN, 3e38f, -2e19f, 0.0f, -0.0f, 1e-40f};
  for (unsigned W : Widths()) {
    const UValue n = 3 * W + 5, K = 33;
    Gene* table = AwkwardTable(n, K, 0.1, 4242 + W);
    for (UValue i = 0; i < n; ++i)
      for (UValue k = 0; k < K; ++k) {
        const UValue at = (i * 7 + k * 3) % 10;
        if (at == 0) {
          table[i].values[k] = palette[(i + k) % 8];
          table[i].valid[k] = 1;
        }
        if (i % 5 == 2 && k % 2 == 1) table[i].values[k] = 2.5f;  // constant on odd samples
      }
    ExpectEveryTilingExact(table, n, W, "non-finite");
    FreeGenes(table);
  }
}

TEST(CorrTileTest, SignedZerosAndNegativesAtTheMissingSamples) {
  // The masked sums add y*v (v the row's 1 or 0) fused: the product must be
  // exact whatever the sign. Negative values and -0.0 where the other gene
  // misses the sample, at the first samples (where a sum is still +0.0),
  // halves of 1 and huge values; genes that are -0.0 over their first
  // valid samples.
  const DValue palette[] = {-0.0f, -1.5f, -3e18f, 0.0f, -1e-40f, 1e19f, -7.25f};
  for (unsigned W : Widths()) {
    const UValue n = 2 * W + 3, K = 19;
    Gene* table = AwkwardTable(n, K, 0.0, 77 + W);
    for (UValue i = 0; i < n; ++i)
      for (UValue k = 0; k < K; ++k) {
        if (k < 6) table[i].values[k] = palette[(i + 2 * k) % 7];
        if (i % 3 == 1 && k < 3) table[i].values[k] = -0.0f;
        // each gene misses a few of the first samples, in a pattern of its own
        table[i].valid[k] = !(k < 6 && ((i >> (k % 3)) + k) % 4 == 0);
      }
    ExpectEveryTilingExact(table, n, W, "signed zeros");
    FreeGenes(table);
  }
}

TEST(CorrTileTest, GenesFarFromZeroHaveTheBitsOfPearsonCorr) {
  // the layout and the packed rows hold centred values: genes shifted and
  // scaled far from their spread, each its own way, beside ordinary ones
  const struct {
    double offset, scale;
  } transforms[] = {{0, 1}, {1e6, 1}, {-1e4, 1}, {100, 1e-3}, {0, 1e3}, {3e7, 1e3}, {0, 1e-30}};
  uint32_t seed = 3100;
  for (unsigned W : Widths())
    for (double miss : {0.0, 0.05, 0.5}) {
      const UValue n = 3 * W + 7, K = 37;
      Gene* table = AwkwardTable(n, K, miss, seed++);
      for (UValue i = 0; i < n; ++i) {
        const auto& t = transforms[i % 7];
        ShiftAndScale(&table[i], 1, t.offset, t.scale);
      }
      ExpectEveryTilingExact(table, n, W, "far from zero, missing " + std::to_string(miss));
      FreeGenes(table);
    }
}
