// The gene values laid out for the correlation fast path, and its row kernels.
// Every kernel gives, for each pair, exactly the bits of PearsonCorr.
#pragma once

#include <cstdint>

#include "vantor_libdata.h"

namespace vantor {

struct CorrLayout {
  uint64_t n;            // genes
  UValue K;              // samples (the first gene's count)
  unsigned W;            // lanes per block: genes b*W .. b*W+W-1 form block b
  uint64_t blocks;       // ceil(n / W)
  DValue* y;             // blocks x K x W: the value, or +0.0 where it is missing
  uint32_t* laneBits;    // blocks x K: bit l set when lane l's gene is valid at sample k
  bool* blockFull;       // every gene of the block valid at every sample (padding counts as full)
  uint64_t words;        // 64-bit words per sample mask
  uint64_t* validBits;   // n x words: the gene's valid samples
  bool* full;            // the gene is valid at every sample
  bool* constant;        // a full gene whose values are all equal
  DValue* ownSx;         // a full gene's sums over all samples, in sample order
  DValue* ownSxx;
};

// Lanes the CPU supports best: 16 (AVX-512), 8 (AVX2) or 4 (SSE2).
unsigned BestCorrWidth();

// Null when the genes do not all have the first gene's count (the literal
// path then serves) or when W is not 4, 8 or 16.
CorrLayout* NewCorrLayout(const Gene* genes, uint64_t n, unsigned W);
void FreeCorrLayout(CorrLayout* layout);

// corr[j] = PearsonCorr(genes[r], genes[j]) for r < j < n; corr[0..r] is scratch.
void CorrRowFast(const CorrLayout& layout, const Gene* genes, uint64_t r, DValue* corr);

// The finish of one pair from the kernel's joint sums (or, for a pair of full
// genes, the row's own Sx/Sxx and the column's own Sy/Syy).
DValue CorrFinishPair(const CorrLayout& layout, const Gene* genes, uint64_t r,
                      uint64_t j, DValue Sx, DValue Sxx, DValue Sy, DValue Syy,
                      DValue Sxy);

// The kernels, one per width (defined in the corr_kernel_*.cpp files).
void CorrRowKernel4(const CorrLayout&, const Gene*, uint64_t, DValue*);
void CorrRowKernel8(const CorrLayout&, const Gene*, uint64_t, DValue*);
void CorrRowKernel16(const CorrLayout&, const Gene*, uint64_t, DValue*);

}  // namespace vantor
