// The width of the correlation layout for a table of few genes: its padding
// (a micro tile's blocks of lanes, 96 lanes at 16) would otherwise be most
// of the memory of a table of many samples.
#include <gtest/gtest.h>

#include <cstdint>

#include "vantor_corr_layout.h"

using vantor::CorrLayoutWidth;
using vantor::CorrWidthRuns;

TEST(CorrLayoutWidth, NoWiderThanItsPaddingAllows) {
  struct Case {
    uint64_t n;
    unsigned W;
    unsigned want;
  };
  // micro tiles of 16 lanes at 4 (4 blocks), 24 at 8 (3), 96 at 16 (6)
  const Case cases[] = {
      {0, 16, 0},    {1, 16, 0},  {2, 16, 0},   {7, 4, 0},     {8, 4, 4},
      {8, 16, 4},    {9, 4, 4},   {100, 4, 4},  {12, 8, 8},    {11, 8, 4},
      {47, 16, 8},   {48, 16, 16}, {95, 16, 16}, {97, 16, 16},  {12625, 16, 16},
      {12625, 8, 8}, {12625, 0, 0}, {5, 0, 0},
  };
  for (const Case& c : cases) {
    bool runs = true;
    for (unsigned w : {8u, 16u})
      if (w <= c.W && !CorrWidthRuns(w)) runs = false;
    if (!runs) continue;  // the wider kernels are not on this CPU
    EXPECT_EQ(c.want, CorrLayoutWidth(c.n, c.W)) << "n " << c.n << " W " << c.W;
  }
}

// A width the CPU does not run is never chosen: the narrower one serves.
TEST(CorrLayoutWidth, OnlyWidthsThatRun) {
  for (uint64_t n : {8u, 30u, 100u, 12625u}) {
    const unsigned w = CorrLayoutWidth(n, 16);
    EXPECT_NE(0u, w) << "n " << n;
    EXPECT_TRUE(CorrWidthRuns(w)) << "n " << n;
  }
}
