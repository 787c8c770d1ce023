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
  uint64_t* firstBits;   // n x words: the valid samples equal to the gene's first valid value
  // per gene, padded to blocks * W entries:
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

// One thread's working memory for CorrRowFast.
struct CorrScratch {
  DValue* corr;   // blocks * W: corr[j] for the row's pairs, the rest scratch
  UValue* ks;     // K: the row gene's valid samples
  DValue* xs;     // K: its values there
  DValue* xxs;    // K: and their squares
  bool descending;  // walk the next row's blocks from the end
};

CorrScratch* NewCorrScratch(const CorrLayout& layout);
void FreeCorrScratch(CorrScratch* scratch);

// scratch.corr[j] = PearsonCorr(genes[r], genes[j]) for r < j < n.
void CorrRowFast(const CorrLayout& layout, const Gene* genes, uint64_t r, CorrScratch& scratch);

// The kernels, one per width (defined in the corr_kernel_*.cpp files).
// They use no template of the standard library: an instance compiled with
// wide target flags could be picked by the linker for the portable code.
void CorrRowKernel4(const CorrLayout&, const Gene*, uint64_t, CorrScratch&);
void CorrRowKernel8(const CorrLayout&, const Gene*, uint64_t, CorrScratch&);
void CorrRowKernel16(const CorrLayout&, const Gene*, uint64_t, CorrScratch&);

}  // namespace vantor
