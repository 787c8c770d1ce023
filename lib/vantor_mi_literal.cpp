// The mutual-information matrix in its literal form: one joint table per
// pair. It is the reference that the fast path is tested against, and it
// serves the tables the fast path does not take.
#undef NDEBUG  // preconditions are part of the library's behaviour
#include <cassert>
#include <cstdint>

#include "vantor_libadvdata.h"
#include "vantor_mi_row.h"
#include "vantor_progress.h"

namespace vantor {

void CalcMIMatrixLiteral(const Gene* gs, const UValue& sz, const DValue& threshold,
                         CValue** MI, DValue* values) {
  assert(sz > 0);
  assert(__null != gs);
  assert(__null != MI);
  assert(__null != *MI);
  MIRowInputs t;
  InitMIRowInputs(t, gs, sz, threshold);
  GeneMargin* cache = new GeneMargin[sz]();
  // each margin is readied when a row first needs it
  auto margin = [cache, gs](UValue g) -> const GeneMargin& {
    if (!cache[g].ready) InitGeneMargin(cache[g], &gs[g]);
    return cache[g];
  };
  for (int64_t i = static_cast<int64_t>(sz) - 2; i >= 0; --i) {
    LiteralMIRow(t, static_cast<UValue>(i), MatrixCells{MI, values, sz, threshold}, margin);
    ReportProgress(MIPairsDone(sz, static_cast<UValue>(i)), MIPairsDone(sz, 0));
  }
  delete[] cache;
}

}  // namespace vantor
