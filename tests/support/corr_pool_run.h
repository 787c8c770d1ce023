// The correlation pool over rows 0 .. n-1 with a chosen kernel width, as
// the tests compare one width with another.
#pragma once


#include "corr_pool.h"

namespace vantor {
namespace testing_support {

// width 0 is PearsonCorr for every pair; each output is kept where it is
// not null: the tallies, the matrix (with 1 on its diagonal when
// `diagonal`) and each row's links.
inline void PoolAtWidth(unsigned width, UValue threads, const Gene* genes, CValue* linkCount,
                        DValue* linkWeight, uint64_t n, int power, DValue threshold,
                        CValue** matrix, RowLinks* rows = nullptr, bool diagonal = false) {
  CorrRun run = CorrRun::For(genes, n, threads, power, threshold);
  run.width = width;
  CorrSinks sinks;
  CorrMatrixSink cells(matrix, diagonal);
  if (matrix != nullptr) sinks.push_back(&cells);
  CorrTallySink tallies(linkCount, linkWeight);
  if (linkCount != nullptr || linkWeight != nullptr) sinks.push_back(&tallies);
  CorrLinksSink links(rows);
  if (rows != nullptr) sinks.push_back(&links);
  RunCorrPool(run, sinks);
}

}  // namespace testing_support
}  // namespace vantor
