// The correlation pool over rows 0 .. n-1 with a chosen kernel width, as
// the tests compare one width with another.
#pragma once

#include "corr_pool.h"

namespace vantor {
namespace testing_support {

// width 0 is PearsonCorr for every pair; `rows` and `diagonal` as in CorrOutputs.
inline void PoolAtWidth(unsigned width, UValue threads, const Gene* genes, CValue* linkCount,
                    DValue* linkWeight, uint64_t n, int power, DValue threshold, CValue** matrix,
                    RowLinks* rows = nullptr, bool diagonal = false) {
  CorrRun run;
  run.genes = genes;
  run.n = n;
  run.threads = threads;
  run.power = power;
  run.threshold = threshold;
  run.width = width;
  CorrOutputs outputs;
  outputs.linkCount = linkCount;
  outputs.linkWeight = linkWeight;
  outputs.matrix = matrix;
  outputs.rows = rows;
  outputs.diagonal = diagonal;
  AllCorrRows all(n);
  RunCorrPool(run, all, outputs);
}

}  // namespace testing_support
}  // namespace vantor
