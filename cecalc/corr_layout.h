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
  uint16_t* laneBits;    // blocks x K: bit l set when lane l's gene is valid at sample k
  bool* blockFull;       // every gene of the block valid at every sample (padding counts as full)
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

// Blocks per group: a row's correlations are made and handed on a group at a time.
const unsigned kCorrGroupBlocks = 4;

// One thread's working memory for the fast path.
struct CorrScratch {
  DValue* corr;     // kCorrGroupBlocks * W: the correlations of one group
  UValue* ks;       // K: the row gene's valid samples
  DValue* xs;       // K: its values there
  DValue* xxs;      // K: and their squares
  UValue kn;        // how many
  bool descending;  // walk the next row's groups from the end
};

CorrScratch* NewCorrScratch(const CorrLayout& layout);
void FreeCorrScratch(CorrScratch* scratch);

// Takes the row gene's valid samples into the scratch.
void CorrRowBegin(const CorrLayout& layout, const Gene* genes, uint64_t r, CorrScratch& scratch);

// scratch.corr[(b - b0) * W + l] = PearsonCorr(genes[r], genes[b * W + l])
// for the blocks b0 <= b < b1, after CorrRowBegin for row r.
void CorrBlocks(const CorrLayout& layout, const Gene* genes, uint64_t r, uint64_t b0,
                uint64_t b1, CorrScratch& scratch);

// perPair(j, PearsonCorr(genes[r], genes[j])) for every j, r < j < n, a
// group of blocks at a time. The groups are walked in the opposite direction
// from this scratch's previous row, so that the blocks read last are still in
// the cache; every pair's sums stay within one block, so no bit changes.
template <class PerPair>
void ForEachCorr(const CorrLayout& L, const Gene* genes, uint64_t r, CorrScratch& scratch,
                 PerPair perPair) {
  CorrRowBegin(L, genes, r, scratch);
  const uint64_t first = (r + 1) / L.W;
  const uint64_t groups = (L.blocks - first + kCorrGroupBlocks - 1) / kCorrGroupBlocks;
  for (uint64_t step = 0; step < groups; ++step) {
    const uint64_t group = scratch.descending ? groups - 1 - step : step;
    const uint64_t b0 = first + kCorrGroupBlocks * group;
    const uint64_t b1 = b0 + kCorrGroupBlocks < L.blocks ? b0 + kCorrGroupBlocks : L.blocks;
    CorrBlocks(L, genes, r, b0, b1, scratch);
    const uint64_t j0 = b0 * L.W > r + 1 ? b0 * L.W : r + 1;
    const uint64_t j1 = b1 * L.W < L.n ? b1 * L.W : L.n;
    // a local pointer: the caller's byte stores could alias the scratch's
    const DValue* corr = scratch.corr - b0 * L.W + j0;
    for (uint64_t j = j0; j < j1; ++j) perPair(j, *corr++);
  }
  scratch.descending = !scratch.descending;
}

// The kernels, one per width (defined in the corr_kernel_*.cpp files).
// They use no template of the standard library: an instance compiled with
// wide target flags could be picked by the linker for the portable code.
void CorrBlocks4(const CorrLayout&, const Gene*, uint64_t, uint64_t, uint64_t, CorrScratch&);
void CorrBlocks8(const CorrLayout&, const Gene*, uint64_t, uint64_t, uint64_t, CorrScratch&);
void CorrBlocks16(const CorrLayout&, const Gene*, uint64_t, uint64_t, uint64_t, CorrScratch&);

}  // namespace vantor
