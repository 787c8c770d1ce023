// The scan's inner loops over a run of columns, one set per vector width.
// Each lane does the scalar IEEE operation, so every width gives the same
// bits.
#pragma once

#include <cstdint>

namespace vantor {

const unsigned kScanMostSums = 100;  // powers of one scan at most
const unsigned kScanMostRows = 4;    // rows whose terms are made at once

// What each term adds to a sum beside its value: the bits of 4.0 to the
// high word, those of 1.5 * 2^-44 to the low (see vantor_scan_terms.inc);
// a sum of c terms is its words less c times these, modulo 2^64.
const uint64_t kScanHighBias = 0x4010000000000000ull;
const uint64_t kScanLowBias = 0x3d38000000000000ull;

struct ScanTerms {
  // base[t] for t < m from the correlations c[t]: network 0 (unsigned)
  // |c|, 1 (signed) (1 + c) / 2, 2 (hybrid) c for c > 0 else 0; c taken
  // within [-1, 1], a NaN giving 0. Returns whether some c[t] is 0.
  bool (*base)(const float* c, uint64_t m, int network, double* base);
  // colMost[t] = max(colMost[t], |c[t]|); returns the largest of rowMost
  // and every |c[t]| (a NaN is never the largest).
  float (*largest)(const float* c, uint64_t m, float* colMost, float rowMost);
  // slots[t] for t < m: 0 for |c[t]| at or below the float of bits
  // leastBits, or a NaN; else min(((bits of |c[t]|) - leastBits) >> shift)
  // + 1, last).
  void (*slots)(const float* c, uint64_t m, uint32_t leastBits, unsigned shift, uint32_t last,
                uint32_t* slots);
  // For `rows` rows (1 to kScanMostRows), the columns t < m and each power
  // b = 1 .. steps whose slot[b] is p >= 0: the term base[r][t]^b, made by
  // repeated multiplication in double (each base in [0, 1]), rounded to the
  // nearest multiple of 2^-96 as high * 2^-50 + low * 2^-96 (low signed,
  // |low| <= 2^45; in two's complement). Each term's high + kScanHighBias
  // is added to window[p * stride + t], its low + kScanLowBias to
  // window[(sums + p) * stride + t]; rowSums[r * 2 * sums + p] and
  // rowSums[r * 2 * sums + sums + p] are set to the sums of row r's high and
  // low words (no bias), for p < sums (at most kScanMostSums; m at most
  // 8192).
  void (*powers)(const double* const* base, unsigned rows, uint64_t m, const int* slot,
                 unsigned steps, uint64_t* window, uint64_t stride, uint64_t* rowSums,
                 unsigned sums);
};

// The loops for the pool's kernel width (16: AVX-512, 8: AVX2, else SSE2).
ScanTerms ScanTermsFor(unsigned width);

#define VANTOR_SCAN_TERMS(L)                                                        \
  bool ScanBase##L(const float*, uint64_t, int, double*);                           \
  float ScanLargest##L(const float*, uint64_t, float*, float);                      \
  void ScanSlots##L(const float*, uint64_t, uint32_t, unsigned, uint32_t, uint32_t*);  \
  void ScanPowers##L(const double* const*, unsigned, uint64_t, const int*, unsigned,       \
                     uint64_t*, uint64_t, uint64_t*, unsigned);
VANTOR_SCAN_TERMS(2)
VANTOR_SCAN_TERMS(4)
VANTOR_SCAN_TERMS(8)
#undef VANTOR_SCAN_TERMS

}  // namespace vantor
