// One view of the CPU for every kernel: withholding an instruction set
// narrows the MI kernel and the correlation width alike, and the narrower
// forms give the same bits.
#include <gtest/gtest.h>

#include "support/gene_table.h"
#include "vantor_corr_layout.h"
#include "vantor_libadvdata.h"
#include "vantor_simd.h"

using namespace vantor;

namespace {

class SimdLimitTest : public ::testing::Test {
 protected:
  // The limit outlives the test that sets it, so it is lifted here even when an assertion fails;
  // otherwise later tests in the process would run with narrowed kernels.
  void TearDown() override { LimitSimdSets(kSimdAll); }
};

// Builds a row state only to read which kernel kAuto resolved to, then frees it. The limit to be
// tested must be set before the call.
MIKernel AutoKernelOf(const Gene* genes, UValue n) {
  MIRowState* state = NewMIRowStateWith(genes, n, 0.5f, 1, MIKernel::kAuto);
  const MIKernel kernel = MIRowsKernel(state);
  FreeMIRowState(state);
  return kernel;
}

}  // namespace

TEST_F(SimdLimitTest, WithheldSetsNarrowBothKernels) {
  // Read before the first limit, since every expectation below is derived from this full set.
  const unsigned all = SimdSets();
  const bool avx2 = (all & kSimdAvx2) != 0, fma = (all & kSimdFma) != 0;
  // The MI kernel needs both AVX-512 sets, while width 16 needs AVX-512F and FMA. With AVX2,
  // AVX-512F and FMA but no VPOPCNTDQ, the last case therefore expects kAvx2 and 16.
  const bool avx512 =
      (all & (kSimdAvx512f | kSimdAvx512Vpopcntdq)) == (kSimdAvx512f | kSimdAvx512Vpopcntdq);
  const bool popcnt = (all & kSimdPopcnt) != 0;
  Gene* genes = testing_support::RandomGenes({12, 20, 0.0, false, 7});
  const struct {
    unsigned limit;
    MIKernel mi;
    unsigned width;
  } kCases[] = {
      {0, MIKernel::kPortable, 4},
      {kSimdPopcnt, popcnt ? MIKernel::kPopcnt : MIKernel::kPortable, 4},
      {kSimdPopcnt | kSimdAvx2 | kSimdFma,
       avx2     ? MIKernel::kAvx2
       : popcnt ? MIKernel::kPopcnt
                : MIKernel::kPortable,
       avx2 && fma ? 8u : 4u},
      {kSimdAll,
       avx512   ? MIKernel::kAvx512
       : avx2   ? MIKernel::kAvx2
       : popcnt ? MIKernel::kPopcnt
                : MIKernel::kPortable,
       (all & kSimdAvx512f) && fma ? 16u
       : avx2 && fma               ? 8u
                                   : 4u},
  };
  for (const auto& c : kCases) {
    // Each call has to replace the previous limit, not narrow it further: the first case is 0, and
    // the later ones expect sets to come back.
    LimitSimdSets(c.limit);
    EXPECT_EQ(SimdSets(), all & c.limit);
    EXPECT_EQ(AutoKernelOf(genes, 12), c.mi) << c.limit;
    EXPECT_EQ(BestCorrWidth(), c.width) << c.limit;
    EXPECT_EQ(CorrWidthRuns(8), c.width >= 8) << c.limit;
    // a kernel the limit withholds is not taken when asked for
    EXPECT_EQ(MIKernelSupported(MIKernel::kAvx2), avx2 && (c.limit & kSimdAvx2) != 0);
  }
  FreeGenes(genes);
}

TEST_F(SimdLimitTest, ANarrowerMIKernelGivesTheSameMatrix) {
  const UValue n = 40;
  Gene* genes = testing_support::RandomGenes({n, 57, 0.05, true, 11});
  CValue** best = testing_support::NewMatrix(n);
  // This run must come before the limit, or both matrices would come from the same narrow kernel.
  CalcMIMatrixThreaded(3, genes, n, 0.2f, best);
  LimitSimdSets(0);
  CValue** narrow = testing_support::NewMatrix(n);
  CalcMIMatrixThreaded(3, genes, n, 0.2f, narrow);
  EXPECT_TRUE(testing_support::SameMatrix(best, narrow, n));
  testing_support::DeleteMatrix(best, n);
  testing_support::DeleteMatrix(narrow, n);
  FreeGenes(genes);
}
