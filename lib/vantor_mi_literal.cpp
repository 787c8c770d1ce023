// The mutual-information matrix in its literal form: one joint table per
// pair. It is the reference that the fast path is tested against, and it
// serves the tables the fast path does not take.
#undef NDEBUG  // preconditions are part of the library's behaviour
#include <cassert>
#include <cmath>
#include <cstddef>

#include "vantor_libadvdata.h"
#include "vantor_progress.h"

namespace vantor {

namespace {
void Ready(GeneMargin& entry, const Gene* gene) {
  if (!entry.ready) InitGeneMargin(entry, gene);
}

// A self table with one occupied cell: every value in one bin, entropy 0.
bool SingleBin(const DValue (*table)[D16_BINS]) {
  int occupied = 0;
  for (UValue a = 0; a < D16_BINS; ++a) occupied += table[a][a] != 0;
  return occupied == 1;
}
}  // namespace

void CalcMIMatrixLiteral(const Gene* gs, const UValue& sz, const DValue& threshold,
                         CValue** MI, DValue* values) {
  assert(sz > 0);
  assert(__null != gs);
  assert(__null != MI);
  assert(__null != *MI);
  const UValue N = gs[0].count;
  const DValue inv = static_cast<DValue>(1.0 / N);
  const DValue logN = static_cast<DValue>(std::log2(static_cast<double>(N)));
  GeneMargin* cache = new GeneMargin[sz]();
  DValue table[D16_BINS][D16_BINS];
  for (int64_t i = static_cast<int64_t>(sz) - 2; i >= 0; --i) {
    Ready(cache[i], &gs[i]);
    joint_d16(gs[i].values, gs[i].values, N, table);
    const DValue H = mi_d16(cache[i], cache[i], table, inv, logN);
    // a one-bin row gene has zero entropy; its quotients are undefined
    const bool constantRow = SingleBin(table);
    MI[i][i] = 100;
    for (UValue j = static_cast<UValue>(i) + 1; j < sz; ++j) {
      Ready(cache[j], &gs[j]);
      if (constantRow) {
        MI[i][j] = 0;
        continue;
      }
      joint_d16(gs[i].values, gs[j].values, N, table);
      const DValue m = mi_d16(cache[i], cache[j], table, inv, logN) / H;
      MI[i][j] = MICell(m);
      if (values != nullptr) values[static_cast<size_t>(i) * sz + j] = m;
      if (std::fabs(m) > threshold) MI[j][i] = MI[i][j];
    }
    ReportProgress(MIPairsDone(sz, static_cast<UValue>(i)), MIPairsDone(sz, 0));
  }
  delete[] cache;
}

}  // namespace vantor
