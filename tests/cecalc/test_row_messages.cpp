// The rows' links packed for another process of cecalc-mpi.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "result_matrix.h"
#include "row_messages.h"
#include "support/row_links.h"
#include "vantor_links.h"

using namespace vantor;
using namespace vantor::testing_support;

// Rows' links packed for another process come back the same, in either
// form; bytes that hold no whole rows of the table are refused.
TEST(RowMessagesTest, PackedRowsUnpackTheSame) {
  const UValue n = 300;
  CValue** m = NewResultMatrix(n);
  uint32_t state = 12345;
  for (UValue i = 0; i < n; ++i)
    for (UValue j = i + 1; j < n; ++j) {
      state = state * 1664525u + 1013904223u;
      m[i][j] = static_cast<CValue>(state >> 24);
      // rows near the top link densely, the rest sparsely or not at all
      if ((state >> 8) % 100 < (i < 50 ? 90u : i < 200 ? 4u : 0u)) m[j][i] = 1;
    }
  RowLinks* rows = new RowLinks[n]();
  std::vector<uint8_t> linked;
  LinksOfMatrix(m, n, rows, linked);
  std::vector<char> bytes;
  for (UValue r = 0; r < n; ++r) PackRowLinks(rows[r], r, n, bytes);
  RowLinks* back = new RowLinks[n]();
  ASSERT_TRUE(UnpackRowLinks(bytes.data(), bytes.size(), n, back));
  unsigned bitRows = 0;
  for (UValue r = 0; r < n; ++r) {
    EXPECT_EQ(rows[r].bits == nullptr, back[r].bits == nullptr) << "row " << r;
    EXPECT_TRUE(Listed(rows[r], r) == Listed(back[r], r)) << "row " << r;
    bitRows += rows[r].bits != nullptr;
  }
  EXPECT_GT(bitRows, 0u);
  FreeRowLinks(back, n);

  // cut short anywhere, or naming a row the table does not have
  for (size_t cut : {size_t(1), size_t(12), bytes.size() / 2, bytes.size() - 1}) {
    RowLinks* part = new RowLinks[n]();
    EXPECT_FALSE(UnpackRowLinks(bytes.data(), cut, n, part)) << "cut " << cut;
    FreeRowLinks(part, n);
  }
  RowLinks* small = new RowLinks[10]();
  EXPECT_FALSE(UnpackRowLinks(bytes.data(), bytes.size(), 10, small));
  FreeRowLinks(small, 10);
  FreeRowLinks(rows, n);
  FreeResultMatrix(m, n);
}
