// Joint sample counts and the constancy test of PearsonCorr on the bit masks
// of a CorrLayout. Inline, so that each kernel compiles them with its own
// target flags (a wide kernel gets the popcount instruction).
#pragma once

#include "corr_layout.h"

namespace vantor {
// internal linkage: every kernel keeps its own copy, compiled for its own target
namespace {

// The constancy test of PearsonCorr over the samples set in both masks.
inline bool ConstantOn(const Gene& g, const uint64_t* a, const uint64_t* b, uint64_t words) {
  bool first = true;
  DValue x0 = 0;
  for (uint64_t w = 0; w < words; ++w) {
    for (uint64_t bits = a[w] & b[w]; bits != 0; bits &= bits - 1) {
      DValue x = g.values[w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits))];
      if (first) {
        x0 = x;
        first = false;
      } else if (!(x == x0)) {
        return false;
      }
    }
  }
  return true;
}

// Whether either gene of the pair (r, j) is constant over the joint samples
// a & b, in the sample order of PearsonCorr. The column gene's values are
// read from the layout's block, which the kernel has just streamed.
inline bool EitherConstantOnJoint(const CorrLayout& L, const Gene* genes, uint64_t r, uint64_t j,
                                  const uint64_t* a, const uint64_t* b) {
  const DValue* x = genes[r].values;
  const DValue* y = L.y + (j / L.W) * L.K * L.W + j % L.W;
  DValue x0 = 0, y0 = 0;
  bool first = true, xConstant = true, yConstant = true;
  for (uint64_t w = 0; w < L.words; ++w) {
    for (uint64_t bits = a[w] & b[w]; bits != 0; bits &= bits - 1) {
      const uint64_t k = w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits));
      const DValue xk = x[k], yk = y[k * L.W];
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
  }
  return true;
}

inline void CorrJointCount(const CorrLayout& L, const Gene* genes, uint64_t r, uint64_t j,
                    UValue& m, bool& constant) {
  if (L.full[r] && L.full[j]) {
    m = L.K;
    constant = L.constant[r] || L.constant[j];
    return;
  }
  // joint samples: the two validity masks ANDed
  const uint64_t* a = L.validBits + r * L.words;
  const uint64_t* b = L.validBits + j * L.words;
  m = 0;
  for (uint64_t w = 0; w < L.words; ++w)
    m += static_cast<UValue>(__builtin_popcountll(a[w] & b[w]));
  constant = false;
  if (m <= 2) return;
  constant = EitherConstantOnJoint(L, genes, r, j, a, b);
}

}  // namespace
}  // namespace vantor
