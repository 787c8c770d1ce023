// The MI row kernel in plain C++, lane by lane: for any x86-64, and again
// for CPUs with a popcount instruction (chosen at run time). The lanes of a
// block are independent sum chains, so the CPU overlaps them.
#include <cstddef>

#include "vantor_mi_kernel.h"

namespace vantor {

namespace {

template <unsigned WORDS>
__attribute__((always_inline)) inline void BlockSums(const MIBlocksView& B, const MIRowView& R,
                                                     uint32_t b0, float* out) {
  const uint32_t words = WORDS != 0 ? WORDS : B.words;
  for (uint32_t b = b0; b < B.blocks; ++b) {
    float sum[kMILanes] = {};
    const uint32_t s0 = B.first[b], s1 = B.first[b + 1];
    for (uint32_t sa = 0; sa < R.slots; ++sa) {
      const uint64_t* row = R.masks + static_cast<size_t>(sa) * words;
      const double* terms = R.terms[sa];
      const int32_t stride = R.stride[sa];
      for (uint32_t s = s0; s < s1; ++s) {
        const uint64_t* column = B.masks + static_cast<size_t>(s) * words * kMILanes;
        const uint32_t* margin = B.margins + static_cast<size_t>(s) * kMILanes;
        for (unsigned lane = 0; lane < kMILanes; ++lane) {
          int32_t c = 0;
          for (uint32_t w = 0; w < words; ++w)
            c += __builtin_popcountll(row[w] & column[w * kMILanes + lane]);
          const double t = terms[static_cast<int32_t>(margin[lane]) * stride + c];
          sum[lane] = static_cast<float>(static_cast<double>(sum[lane]) + t);
        }
      }
    }
    for (unsigned lane = 0; lane < kMILanes; ++lane) out[b * kMILanes + lane] = sum[lane];
  }
}

__attribute__((always_inline)) inline void Sums(const MIBlocksView& B, const MIRowView& R,
                                                uint32_t b0, float* out) {
  switch (B.words) {
    case 1:
      BlockSums<1>(B, R, b0, out);
      break;
    case 2:
      BlockSums<2>(B, R, b0, out);
      break;
    default:
      BlockSums<0>(B, R, b0, out);
      break;
  }
}

}  // namespace

void MIBlockSumsPortable(const MIBlocksView& B, const MIRowView& R, uint32_t b0, float* out) {
  Sums(B, R, b0, out);
}

__attribute__((target("popcnt"))) void MIBlockSumsPopcnt(const MIBlocksView& B, const MIRowView& R,
                                                         uint32_t b0, float* out) {
  Sums(B, R, b0, out);
}

}  // namespace vantor
