// The MI row kernel on AVX-512 with VPOPCNTDQ: a block's eight lanes in one
// register, joint counts by vector popcount, the terms loaded from the
// table, and the eight sum chains widened, added and rounded together
// (the same double addition and float rounding as one lane at a time). The
// four blocks of a group run side by side: a chain step is a long latency,
// so one block alone would leave the core idle most of the time.
// Compiled with -mavx512f -mavx512vpopcntdq; called only where the CPU has them.
#include <immintrin.h>

#include <cstddef>

#include "vantor_mi_kernel.h"

namespace vantor {

namespace {

const __mmask8 kAll = 0xff;

template <unsigned WORDS>
inline void GroupSums(const MIBlocksView& B, const MIRowView& R, uint32_t b0, float* out) {
  const uint32_t words = WORDS != 0 ? WORDS : B.words;
  for (uint32_t b = b0; b < B.blocks; b += kMIGroup) {
    __m256 sum[kMIGroup];
#pragma GCC unroll 4
    for (unsigned g = 0; g < kMIGroup; ++g) sum[g] = _mm256_setzero_ps();
    const uint32_t slots = B.first[b + 1] - B.first[b];
    for (uint32_t sa = 0; sa < R.slots; ++sa) {
      const uint64_t* row = R.masks + static_cast<size_t>(sa) * words;
      const double* terms = R.terms[sa];
      const __m256i stride = _mm256_set1_epi32(R.stride[sa]);
      for (uint32_t s = 0; s < slots; ++s) {
        // unrolled, so that the sums stay in registers
#pragma GCC unroll 4
        for (unsigned g = 0; g < kMIGroup; ++g) {
          const size_t record = B.first[b + g] + s;
          const uint64_t* column = B.masks + record * words * kMILanes;
          __m512i count = _mm512_setzero_si512();
          for (uint32_t w = 0; w < words; ++w) {
            const __m512i both = _mm512_and_si512(_mm512_set1_epi64(static_cast<long long>(row[w])),
                                                  _mm512_loadu_si512(column + w * kMILanes));
            count = _mm512_add_epi64(count, _mm512_popcnt_epi64(both));
          }
          const __m256i margin =
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(B.margins + record * kMILanes));
          // the masked forms with zero sources: the plain ones start from an
          // undefined register, which g++ 12 warns about
          const __m256i joint = _mm512_mask_cvtepi64_epi32(_mm256_setzero_si256(), kAll, count);
          const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(margin, stride), joint);
          // eight loads: faster than a gather on the CPUs measured
          alignas(32) int32_t index[kMILanes];
          _mm256_store_si256(reinterpret_cast<__m256i*>(index), at);
          const __m512d t =
              _mm512_set_pd(terms[index[7]], terms[index[6]], terms[index[5]], terms[index[4]],
                            terms[index[3]], terms[index[2]], terms[index[1]], terms[index[0]]);
          const __m512d wide = _mm512_mask_cvtps_pd(_mm512_setzero_pd(), kAll, sum[g]);
          sum[g] = _mm512_mask_cvtpd_ps(_mm256_setzero_ps(), kAll, _mm512_add_pd(wide, t));
        }
      }
    }
#pragma GCC unroll 4
    for (unsigned g = 0; g < kMIGroup; ++g)
      _mm256_storeu_ps(out + static_cast<size_t>(b + g) * kMILanes, sum[g]);
  }
}

}  // namespace

void MIBlockSumsAvx512(const MIBlocksView& B, const MIRowView& R, uint32_t b0, float* out) {
  switch (B.words) {
    case 1:
      GroupSums<1>(B, R, b0, out);
      break;
    case 2:
      GroupSums<2>(B, R, b0, out);
      break;
    default:
      GroupSums<0>(B, R, b0, out);
      break;
  }
}

}  // namespace vantor
