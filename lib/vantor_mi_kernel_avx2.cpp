// The MI row kernel on AVX2: a block's eight lanes as two halves of four,
// joint counts by nibble look-up popcount, the terms gathered from the
// table, and each half's four sum chains widened, added and rounded
// together (the same double addition and float rounding as one lane at a
// time). Compiled with -mavx2; called only where the CPU has it.
#include <immintrin.h>

#include <cstddef>

#include "vantor_mi_kernel.h"

namespace vantor {

namespace {

// the popcount of each 64-bit lane
inline __m256i Popcount64(__m256i v) {
  const __m256i nibbles = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1,
                                           2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0f);
  const __m256i lo = _mm256_shuffle_epi8(nibbles, _mm256_and_si256(v, low));
  const __m256i hi = _mm256_shuffle_epi8(nibbles, _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
  return _mm256_sad_epu8(_mm256_add_epi8(lo, hi), _mm256_setzero_si256());
}

template <unsigned WORDS>
inline void BlockSums(const MIBlocksView& B, const MIRowView& R, uint32_t b0, float* out) {
  const uint32_t words = WORDS != 0 ? WORDS : B.words;
  for (uint32_t b = b0; b < B.blocks; ++b) {
    __m128 sumLo = _mm_setzero_ps(), sumHi = _mm_setzero_ps();
    const uint32_t s0 = B.first[b], s1 = B.first[b + 1];
    for (uint32_t sa = 0; sa < R.slots; ++sa) {
      const uint64_t* row = R.masks + static_cast<size_t>(sa) * words;
      const double* terms = R.terms[sa];
      const __m256i stride = _mm256_set1_epi64x(R.stride[sa]);
      for (uint32_t s = s0; s < s1; ++s) {
        const uint64_t* column = B.masks + static_cast<size_t>(s) * words * kMILanes;
        __m256i countLo = _mm256_setzero_si256(), countHi = _mm256_setzero_si256();
        for (uint32_t w = 0; w < words; ++w) {
          const __m256i r = _mm256_set1_epi64x(static_cast<long long>(row[w]));
          const __m256i* c = reinterpret_cast<const __m256i*>(column + w * kMILanes);
          countLo =
              _mm256_add_epi64(countLo, Popcount64(_mm256_and_si256(r, _mm256_loadu_si256(c))));
          countHi =
              _mm256_add_epi64(countHi, Popcount64(_mm256_and_si256(r, _mm256_loadu_si256(c + 1))));
        }
        const uint32_t* margin = B.margins + static_cast<size_t>(s) * kMILanes;
        const __m256i marginLo =
            _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(margin)));
        const __m256i marginHi =
            _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(margin + 4)));
        const __m256i atLo = _mm256_add_epi64(_mm256_mul_epu32(marginLo, stride), countLo);
        const __m256i atHi = _mm256_add_epi64(_mm256_mul_epu32(marginHi, stride), countHi);
        const __m256d tLo = _mm256_i64gather_pd(terms, atLo, 8);
        const __m256d tHi = _mm256_i64gather_pd(terms, atHi, 8);
        sumLo = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(sumLo), tLo));
        sumHi = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(sumHi), tHi));
      }
    }
    _mm_storeu_ps(out + static_cast<size_t>(b) * kMILanes, sumLo);
    _mm_storeu_ps(out + static_cast<size_t>(b) * kMILanes + 4, sumHi);
  }
}

}  // namespace

void MIBlockSumsAvx2(const MIBlocksView& B, const MIRowView& R, uint32_t b0, float* out) {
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

}  // namespace vantor
