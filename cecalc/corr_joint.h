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

// Whether gene g is constant over the joint samples a & b (at least three).
// The mask of the samples equal to g's first valid value decides at once
// unless the joint samples avoid all of them; then the samples are compared.
inline bool ConstantOnJoint(const CorrLayout& L, const Gene& g, uint64_t gi, const uint64_t* a,
                     const uint64_t* b) {
  const uint64_t* first = L.firstBits + gi * L.words;
  bool inside = true, meets = false;
  for (uint64_t w = 0; w < L.words; ++w) {
    const uint64_t joint = a[w] & b[w];
    inside = inside && (joint & ~first[w]) == 0;
    meets = meets || (joint & first[w]) != 0;
  }
  if (inside) return true;   // every joint value equals the first valid one
  if (meets) return false;   // one joint value equals it and another does not
  return ConstantOn(g, a, b, L.words);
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
  constant = ConstantOnJoint(L, genes[r], r, a, b) || ConstantOnJoint(L, genes[j], j, a, b);
}

}  // namespace
}  // namespace vantor
