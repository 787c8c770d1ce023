// The gene values laid out for the correlation fast path, and its row kernels.
// Every kernel gives, for each pair, exactly the bits of PearsonCorr.
#pragma once

#include <cstdint>

#include "vantor_libdata.h"

namespace vantor {

// Blocks per group: a row's correlations are made a group at a time, and the
// complete-block kernel keeps one accumulator per block of a group.
const unsigned kCorrGroupBlocks = 8;

struct CorrLayout {
  uint64_t n;            // genes
  UValue K;              // samples (the first gene's count)
  unsigned W;            // lanes per block: genes b*W .. b*W+W-1 form block b
  uint64_t blocks;       // ceil(n / W)
  // The value, or +0.0 where it is missing, group after group. A group
  // whose blocks are all full interleaves them sample by sample (one stream
  // for the complete-block kernel); any other keeps each block's samples
  // together (one stream per block with a gap). 64-byte aligned; yStore owns it.
  DValue* y;
  DValue* yStore;
  // per block: sample k of lane l at y[blockStart[b] + k * blockStride[b] + l]
  uint64_t* blockStart;
  uint64_t* blockStride;
  uint16_t* laneBits;    // blocks x K: bit l set when lane l's gene is valid at sample k
  bool* blockFull;       // every gene of the block valid at every sample (padding counts as full)
  // per gene, padded to blocks * W entries:
  bool* full;            // the gene is valid at every sample
  // -1 where every pair of the gene gives 0 whatever the other gene: fewer
  // than three valid samples, or all its valid values equal (as PearsonCorr
  // compares them; a NaN equals nothing); padding lanes too. 64-byte aligned.
  int32_t* flat;
  // a full gene's PearsonFinish terms over all K samples, in its order:
  // mean = Sx/K, sd = sqrt(Sxx/K - mean*mean) with 1e-5 for 0. 64-byte aligned.
  DValue* mean;
  DValue* sd;
  int32_t* flatStore;    // own flat, mean and sd
  DValue* statStore;
};

// Lanes the CPU supports best: 16 (AVX-512), 8 (AVX2) or 4 (SSE2).
unsigned BestCorrWidth();

// Null when the genes do not all have the first gene's count (the literal
// path then serves) or when W is not 4, 8 or 16.
CorrLayout* NewCorrLayout(const Gene* genes, uint64_t n, unsigned W);
void FreeCorrLayout(CorrLayout* layout);

// One thread's working memory for the fast path.
struct CorrScratch {
  DValue* corr;     // kCorrGroupBlocks * W: the correlations of one group
  UValue* ks;       // K: the row gene's valid samples
  DValue* xs;       // K: its values there
  DValue* xxs;      // K: and their squares
  UValue kn;        // how many
  bool rowFinite;   // no infinity or NaN among them
  bool descending;  // walk the next row's groups from the end
};

CorrScratch* NewCorrScratch(const CorrLayout& layout);
void FreeCorrScratch(CorrScratch* scratch);

// Takes the row gene's valid samples into the scratch.
void CorrRowBegin(const CorrLayout& layout, const Gene* genes, uint64_t r, CorrScratch& scratch);

// scratch.corr[(b - b0) * W + l] = PearsonCorr(genes[r], genes[b * W + l])
// for the blocks b0 <= b < b1 of one group, after CorrRowBegin for row r.
void CorrBlocks(const CorrLayout& layout, const Gene* genes, uint64_t r, uint64_t b0,
                uint64_t b1, CorrScratch& scratch);

// perPair(j, PearsonCorr(genes[r], genes[j])) for every j, r < j < n, a
// group of blocks at a time. The groups are walked in the opposite direction
// from this scratch's previous row, so that the blocks read last are still in
// the cache; every pair's sums stay within one lane, so no bit changes.
// While a group's pairs are handed on, the start of the next group is
// fetched (the hardware streams within a group, not across a jump back).
template <class PerPair>
void ForEachCorr(const CorrLayout& L, const Gene* genes, uint64_t r, CorrScratch& scratch,
                 PerPair perPair) {
  const unsigned kLinesPerPair = 2;
  CorrRowBegin(L, genes, r, scratch);
  const uint64_t first = (r + 1) / L.W;
  const uint64_t g0 = first / kCorrGroupBlocks;
  const uint64_t groups = first < L.blocks ? (L.blocks - 1) / kCorrGroupBlocks + 1 - g0 : 0;
  for (uint64_t step = 0; step < groups; ++step) {
    const uint64_t group = g0 + (scratch.descending ? groups - 1 - step : step);
    const uint64_t b0 = group == g0 ? first : kCorrGroupBlocks * group;
    const uint64_t b1 = kCorrGroupBlocks * (group + 1) < L.blocks ? kCorrGroupBlocks * (group + 1)
                                                                   : L.blocks;
    CorrBlocks(L, genes, r, b0, b1, scratch);
    const char* fetch = nullptr;
    const char* fetchEnd = nullptr;
    if (step + 1 < groups) {
      const uint64_t next = kCorrGroupBlocks * (scratch.descending ? group - 1 : group + 1);
      fetch = reinterpret_cast<const char*>(L.y + L.blockStart[next]);
      fetchEnd = fetch + uint64_t{L.K} * L.blockStride[next] * sizeof(DValue);
    }
    const uint64_t j0 = b0 * L.W > r + 1 ? b0 * L.W : r + 1;
    const uint64_t j1 = b1 * L.W < L.n ? b1 * L.W : L.n;
    // a local pointer: the caller's byte stores could alias the scratch's
    const DValue* corr = scratch.corr - b0 * L.W + j0;
    for (uint64_t j = j0; j < j1; ++j) {
      for (unsigned q = 0; q < kLinesPerPair && fetch < fetchEnd; ++q, fetch += 64)
        __builtin_prefetch(fetch);
      perPair(j, *corr++);
    }
  }
  scratch.descending = !scratch.descending;
}

// The pairs of the tile of rows r0 <= i < r1 (r1 <= n): for each i, every j
// with i < j < n exactly once, as runs perRun(i, j0, j1, c) with
// c[j - j0] = PearsonCorr(genes[i], genes[j]) for j0 <= j < j1. The runs of
// one row come in ascending j; `c` is valid only during the call.
template <class PerRun>
void ForEachCorrTile(const CorrLayout& L, const Gene* genes, uint64_t r0, uint64_t r1,
                     CorrScratch& scratch, PerRun perRun) {
  for (uint64_t r = r0; r < r1; ++r) {
    CorrRowBegin(L, genes, r, scratch);
    const uint64_t first = (r + 1) / L.W;
    for (uint64_t b0 = first; b0 < L.blocks; b0 = (b0 / kCorrGroupBlocks + 1) * kCorrGroupBlocks) {
      uint64_t b1 = (b0 / kCorrGroupBlocks + 1) * kCorrGroupBlocks;
      if (b1 > L.blocks) b1 = L.blocks;
      CorrBlocks(L, genes, r, b0, b1, scratch);
      const uint64_t j0 = b0 * L.W > r + 1 ? b0 * L.W : r + 1;
      const uint64_t j1 = b1 * L.W < L.n ? b1 * L.W : L.n;
      if (j0 < j1) perRun(r, j0, j1, static_cast<const DValue*>(scratch.corr - b0 * L.W + j0));
    }
  }
}

// The kernels, one per width (defined in the corr_kernel_*.cpp files).
// They use no template of the standard library and no inline function of
// this header: an instance compiled with wide target flags could be picked
// by the linker for the portable code.
void CorrBlocks4(const CorrLayout&, const Gene*, uint64_t, uint64_t, uint64_t, CorrScratch&);
void CorrBlocks8(const CorrLayout&, const Gene*, uint64_t, uint64_t, uint64_t, CorrScratch&);
void CorrBlocks16(const CorrLayout&, const Gene*, uint64_t, uint64_t, uint64_t, CorrScratch&);

}  // namespace vantor
