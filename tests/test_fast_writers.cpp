// The table-driven matrix writer against "%5d" per cell, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/gene_table.h"
#include "writers.h"

using namespace vantor;
using namespace vantor::testing_support;

namespace {
// Binary mode keeps the bytes as written. An empty file and one that cannot be opened both give an
// empty string, so callers assert first that the writer succeeded.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
}  // namespace

TEST(FastWritersTest, MatrixFileMatchesTheLiteralWriter) {
  // The fixed seed gives the same matrices on every run.
  std::mt19937 rng(42);
  const std::string fast = ::testing::TempDir() + "fast_matrix.mi";
  const std::string literal = ::testing::TempDir() + "literal_matrix.mi";
  for (UValue n : {0u, 1u, 2u, 7u, 16u, 17u, 300u}) {
    CValue** m = NewMatrix(n);
    // every one of the 256 cell values appears once n is large enough
    for (UValue i = 0; i < n; ++i)
      for (UValue j = 0; j < n; ++j) m[i][j] = static_cast<CValue>((i * n + j + rng() % 3) & 0xff);
    ASSERT_TRUE(WriteMatrix(fast.c_str(), nullptr, n, m));
    ASSERT_TRUE(WriteMatrixLiteral(literal.c_str(), nullptr, n, m));
    const std::string got = ReadFile(fast);
    // A cell takes six bytes: five from "%5d", wide enough even for -128, and one more character.
    // For n = 300 that is 540,000 bytes, and for n = 0 the file is empty.
    EXPECT_EQ(got.size(), 6u * n * n);
    EXPECT_EQ(got, ReadFile(literal)) << "n " << n;
    DeleteMatrix(m, n);
  }
  std::remove(fast.c_str());
  std::remove(literal.c_str());
}

TEST(FastWritersTest, LinkListAndFilteredTableMatchTheLiteralWriters) {
  std::mt19937 rng(7);
  const std::string fast = ::testing::TempDir() + "fast_links.ce";
  const std::string literal = ::testing::TempDir() + "literal_links.ce";
  const std::string fastFlt = ::testing::TempDir() + "fast_table.flt";
  const std::string literalFlt = ::testing::TempDir() + "literal_table.flt";
  // sizes around the 64-column band; links sparse, dense, and on the band edges
  for (UValue n : {0u, 1u, 2u, 63u, 64u, 65u, 130u, 200u}) {
    // Density 0 draws no cell and 100 draws every cell off the diagonal, though a drawn byte can
    // still be 0.
    for (unsigned density : {0u, 1u, 30u, 100u}) {
      TableShape shape = {n, 3, 0.0, false, n + density};
      Gene* genes = RandomGenes(shape);
      CValue** m = NewMatrix(n);
      // The two triangles are drawn independently. A link is a non-zero cell below the diagonal
      // and its score is the mirrored cell above, so links with score 0 and scores without a link
      // both occur.
      for (UValue i = 0; i < n; ++i)
        for (UValue j = 0; j < n; ++j)
          if (i != j) m[i][j] = (rng() % 100 < density) ? static_cast<CValue>(rng() & 0xff) : 0;
      // Column 63 is the last of the first band and row 64 the first index past it. At density 0
      // this is the table's only link, so the larger sizes still write something there; index 64
      // needs n of at least 65.
      if (n > 64) m[64][63] = 5;  // a link right across the band edge
      ASSERT_TRUE(WriteLinks(fast.c_str(), genes, n, m));
      ASSERT_TRUE(WriteLinksLiteral(literal.c_str(), genes, n, m));
      EXPECT_EQ(ReadFile(fast), ReadFile(literal)) << "n " << n << " density " << density;
      // The filtered table is written from the same matrix as the links, so both outputs are
      // checked on the same set of linked genes.
      ASSERT_TRUE(WriteFiltered(fastFlt.c_str(), genes, n, m));
      ASSERT_TRUE(WriteFilteredLiteral(literalFlt.c_str(), genes, n, m));
      EXPECT_EQ(ReadFile(fastFlt), ReadFile(literalFlt)) << "n " << n << " density " << density;
      DeleteMatrix(m, n);
      FreeGenes(genes);
    }
  }
  std::remove(fast.c_str());
  std::remove(literal.c_str());
  std::remove(fastFlt.c_str());
  std::remove(literalFlt.c_str());
}
