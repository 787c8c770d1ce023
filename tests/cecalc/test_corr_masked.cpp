// The masked kernel (pairs where a gene misses samples) against PearsonCorr,
// bit for bit, at every width the CPU runs: generated tables whose missing
// values come in patterns (rows and column blocks full, empty or sparse),
// genes with many equal values (the constancy proof by counting), genes
// constant only over the samples another gene has, and values that are not
// finite; tiles of several heights, so that the panel copy of the column
// squares is made afresh and reused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/corr_widths.h"
#include "support/float_bits.h"
#include "support/gene_table.h"
#include "vantor_corr_layout.h"
#include "vantor_libdata.h"

using namespace vantor;
using namespace vantor::testing_support;

namespace {

// How the missing values of gene i fall.
enum class Holes { kRandom, kRowsFull, kBlocksFull, kEvenGenesEmpty, kRuns };

void Punch(Gene* genes, UValue n, UValue K, double missing, Holes holes, unsigned W,
           uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (UValue i = 0; i < n; ++i) {
    // a gene keeps every sample: runs of full genes that cover whole row
    // groups and blocks beside others that do not, or every other block
    const bool keep = (holes == Holes::kRowsFull && (i / (2 * W)) % 3 == 0) ||
                      (holes == Holes::kRowsFull && i % 5 == 1) ||
                      (holes == Holes::kBlocksFull && (i / W) % 2 == 0);
    for (UValue k = 0; k < K; ++k) {
      bool valid = keep || unit(rng) >= missing;
      if (holes == Holes::kEvenGenesEmpty && i % 8 == 2) valid = false;
      if (holes == Holes::kEvenGenesEmpty && i % 8 == 4) valid = k % 2 == 0;
      if (holes == Holes::kRuns && !keep) valid = ((k + i) / 5) % 3 != 0;
      genes[i].valid[k] = valid ? 1 : 0;
    }
  }
}

// Values with few distinct levels (so the equal-value sets are large), genes
// constant on their even samples only, a gene of +0.0 and -0.0, and values
// that are not finite.
void Shape(Gene* genes, UValue n, UValue K, uint32_t seed) {
  std::mt19937 rng(seed);
  for (UValue i = 0; i < n; ++i) {
    Gene& g = genes[i];
    for (UValue k = 0; k < K; ++k) {
      switch (i % 11) {
        case 1:
          g.values[k] = static_cast<DValue>(rng() % 2);
          break;  // two levels
        case 2:
          g.values[k] = static_cast<DValue>(rng() % 3) - 1.0f;
          break;
        case 3:
          if (k % 2 == 0) g.values[k] = 4.5f;
          break;  // constant on even samples
        case 4:
          g.values[k] = (k % 3 == 0) ? -0.0f : 0.0f;
          break;  // zeros that compare equal
        case 5:
          if (k % 4 == 1) g.values[k] = 7.0f;
          break;  // a quarter the same
        case 6:
          if (k == K / 3) g.values[k] = (seed % 2) ? INFINITY : NAN;
          break;
        case 7:
          if (k + 1 == K) g.values[k] = NAN;
          break;
        default:
          break;
      }
    }
  }
  if (n > 9 && K > 3) {  // one gene equal everywhere but where another misses
    for (UValue k = 0; k < K; ++k) {
      genes[9].values[k] = k == 1 ? 2.0f : 1.0f;
      genes[9].valid[k] = 1;
      genes[8].valid[k] = k != 1;
    }
  }
}

void ExpectExact(const Gene* genes, UValue n, unsigned W, uint64_t height,
                 const std::string& label) {
  CorrLayout* L = NewCorrLayout(genes, n, W);
  ASSERT_NE(L, nullptr) << label;
  CorrScratch* s = NewCorrScratch(*L);
  std::vector<unsigned char> seen(uint64_t{n} * n, 0);
  for (uint64_t r0 = 0; r0 < n; r0 += height)
    ForEachCorrTile(
        *L, genes, r0, r0 + height, *s, [&](uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) {
          for (uint64_t j = j0; j < j1; ++j) {
            seen[i * n + j]++;
            const DValue want = PearsonCorr(&genes[i], &genes[j]);
            ASSERT_EQ(Bits(c[j - j0]), Bits(want))
                << label << " pair " << i << "," << j << ": " << c[j - j0] << " against " << want;
          }
        });
  FreeCorrScratch(s);
  FreeCorrLayout(L);
  for (uint64_t i = 0; i < n; ++i)
    for (uint64_t j = i + 1; j < n; ++j)
      ASSERT_EQ(seen[i * n + j], 1) << label << " pair " << i << "," << j;
}

}  // namespace

TEST(CorrMaskedTest, PatternedTablesHaveTheBitsOfPearsonCorr) {
  const struct {
    Holes holes;
    const char* name;
  } patterns[] = {{Holes::kRandom, "random"},
                  {Holes::kRowsFull, "rows full"},
                  {Holes::kBlocksFull, "blocks full"},
                  {Holes::kEvenGenesEmpty, "genes empty"},
                  {Holes::kRuns, "runs"}};
  uint32_t seed = 7000;
  for (unsigned W : Widths())
    for (const auto& p : patterns)
      for (double missing : {0.0, 0.05, 0.5})
        for (UValue K : {5u, 40u, 131u}) {
          const UValue n = 7 * W + 3;
          Gene* genes = RandomGenes({n, K, 0.0, false, seed});
          Punch(genes, n, K, missing, p.holes, W, seed);
          Shape(genes, n, K, seed);
          for (uint64_t height : {1u, 5u, 64u})
            ExpectExact(genes, n, W, height,
                        std::string(p.name) + " W " + std::to_string(W) + " missing " +
                            std::to_string(missing) + " K " + std::to_string(K) + " height " +
                            std::to_string(height));
          FreeGenes(genes);
          ++seed;
        }
}

TEST(CorrMaskedTest, JointCountAtTheEqualSetSize) {
  // the first and the last gene hold value 1 at `same` samples and distinct
  // values elsewhere; the others have only the first same + left samples, so
  // the joint count sits at and just above that largest equal set (a row
  // gene and a column gene)
  const UValue K = 24, same = 10;
  for (unsigned W : Widths())
    for (UValue left = 0; left <= 3; ++left) {
      const UValue n = 2 * W + 1;
      Gene* genes = RandomGenes({n, K, 0.0, false, 50 + left});
      for (UValue k = 0; k < K; ++k)
        for (UValue j = 0; j < n; ++j) {
          const bool special = j == 0 || j == n - 1;
          if (special) genes[j].values[k] = k < same ? 1.0f : 2.0f + static_cast<DValue>(k);
          genes[j].valid[k] = special || k < same + left;
        }
      ExpectExact(genes, n, W, 3, "left " + std::to_string(left) + " W " + std::to_string(W));
      FreeGenes(genes);
    }
}

TEST(CorrMaskedTest, OneScratchServesTwoLayoutsOfOneShape) {
  // the scratch keeps its copy of a panel from tile to tile; a tile of
  // another layout with the same shape must not read the first one's
  const UValue K = 33;
  for (unsigned W : Widths()) {
    const UValue n = 3 * W + 2;
    Gene* a = RandomGenes({n, K, 0.05, false, 900 + W});
    Gene* b = RandomGenes({n, K, 0.05, false, 901 + W});
    CorrLayout* La = NewCorrLayout(a, n, W);
    CorrLayout* Lb = NewCorrLayout(b, n, W);
    CorrScratch* s = NewCorrScratch(*La);
    for (int pass = 0; pass < 4; ++pass) {
      const Gene* genes = pass % 2 == 0 ? a : b;
      const CorrLayout& L = pass % 2 == 0 ? *La : *Lb;
      ForEachCorrTile(L, genes, 0, n, *s,
                      [&](uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) {
                        for (uint64_t j = j0; j < j1; ++j)
                          ASSERT_EQ(Bits(c[j - j0]), Bits(PearsonCorr(&genes[i], &genes[j])))
                              << "W " << W << " pass " << pass << " pair " << i << "," << j;
                      });
    }
    FreeCorrScratch(s);
    FreeCorrLayout(La);
    FreeCorrLayout(Lb);
    FreeGenes(a);
    FreeGenes(b);
  }
}
