// The mutual-information fast path against the literal form: the same
// matrix, byte for byte, on generated tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/gene_table.h"
#include "vantor_libadvdata.h"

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
