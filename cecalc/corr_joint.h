// The constancy test of PearsonCorr for a lane of a masked block. Inline, in
// an unnamed namespace, so that each kernel keeps its own copy compiled for
// its own target.
#pragma once

#include "corr_layout.h"

namespace vantor {
namespace {

// Whether the row gene or lane l's gene of block b is constant over their
// joint samples, compared in the sample order of PearsonCorr: the row's
// valid samples from the scratch, the lane's values from the block that the
// kernel has just streamed.
inline bool EitherConstantOnJoint(const CorrLayout& L, uint64_t b, unsigned l,
                                  const CorrScratch& s) {
  const uint16_t* bits = L.laneBits + b * L.K;
  const DValue* y = L.y + b * L.K * L.W + l;
  const uint16_t lane = static_cast<uint16_t>(1u << l);
  DValue x0 = 0, y0 = 0;
  bool first = true, xConstant = true, yConstant = true;
  for (UValue t = 0; t < s.kn; ++t) {
    const UValue k = s.ks[t];
    if ((bits[k] & lane) == 0) continue;
    const DValue xk = s.xs[t], yk = y[static_cast<uint64_t>(k) * L.W];
    if (first) {
      x0 = xk;
      y0 = yk;
      first = false;
      continue;
    }
    xConstant = xConstant && xk == x0;
    yConstant = yConstant && yk == y0;
    if (!xConstant && !yConstant) return false;
  }
  return true;
}

}  // namespace
}  // namespace vantor
