// The gene values laid out for the correlation fast path, and its tile
// kernels. Every kernel gives, for each pair, exactly the bits of PearsonCorr
// (of UncentredCorr for a layout that is not centred).
#pragma once

#include <cstdint>

#include "vantor_libdata.h"

namespace vantor {

// The micro tile of each width: R rows by NB blocks of W lanes summed in
// registers (each column value loaded once per sample for R rows), and the
// masked kernel's smaller sub-tile (five sums per pair instead of one).
// Measured choices; see bench/README.md, "Kernel tuning".
const unsigned kCorrRows16 = 4, kCorrBlocks16 = 6, kCorrMaskedRows16 = 4, kCorrMaskedBlocks16 = 1;
const unsigned kCorrRows8 = 4, kCorrBlocks8 = 3, kCorrMaskedRows8 = 2, kCorrMaskedBlocks8 = 1;
const unsigned kCorrRows4 = 3, kCorrBlocks4 = 4, kCorrMaskedRows4 = 1, kCorrMaskedBlocks4 = 2;
// Bytes of column values a panel holds: the tile's rows pass over one panel
// while it stays in the core's L2 cache (next to the tile's packed rows).
const uint64_t kCorrPanelBytes = 256 * 1024;
// Disjoint sample pairs per gene that prove it is not constant (see witnessLanes).
const unsigned kCorrWitnesses = 4;

struct CorrLayout {
  uint64_t n;            // genes
  UValue K;              // samples (the first gene's count)
  unsigned W;            // lanes per block: genes b*W .. b*W+W-1 form block b
  unsigned R, NB;        // the micro tile: rows x blocks
  uint64_t blocks;       // ceil(n / W), rounded up to a multiple of NB (padding genes)
  uint64_t panelBlocks;  // blocks per column panel, a multiple of NB
  uint64_t serial;       // differs for every layout made in this process (from 1)
  // PearsonCorr's values less their shift and its finish; when false,
  // UncentredCorr's: the values as they are (shift 0), and zero sums of x
  // and y in every finish, so that mean is 0 and sd sqrt(Sxx/K).
  bool centred;
  // Sample k of lane l of block b = m * NB + q at y[((m * K + k) * NB + q) * W + l]:
  // the value less its gene's shift, or +0.0 where it is missing (the blocks of a micro tile
  // interleaved, so that it reads one stream). 64-byte aligned; yStore owns it.
  DValue* y;
  DValue* yStore;
  uint16_t* laneBits;    // blocks x K: bit l set when lane l's gene is valid at sample k
  // per gene: kCorrWitnesses pairs of valid samples (a, b) whose values
  // differ (PearsonCorr's comparison); a pair with a == b is unused. Both
  // valid in the other gene of a pair proves the gene not constant over the
  // joint samples. As lanes: sample e (0 or 1) of pair w of lane l of block
  // b at witnessLanes[((b * kCorrWitnesses + w) * 2 + e) * W + l].
  int32_t* witnessLanes;
  int32_t* validCount;   // per gene (padding 0): its valid samples; 64-byte aligned
  // per gene (padding K + 1): how many of its valid values the largest set
  // of values equal as PearsonCorr compares them holds (a NaN equals
  // nothing, +0.0 equals -0.0). A gene is constant over joint samples only
  // when they are at most that many, so more joint samples prove it varies
  // without its witnesses. 64-byte aligned.
  int32_t* repeats;
  bool* blockFull;       // per block: every gene valid at every sample (padding counts as full)
  bool* blockFinite;     // per block: every gene finite
  // per gene, padded to blocks * W entries:
  bool* full;            // the gene is valid at every sample
  bool* finite;          // every valid value and its square finite
  // -1 where every pair of the gene gives 0 whatever the other gene: fewer
  // than three valid samples, or all its valid values equal (as PearsonCorr
  // compares them; a NaN equals nothing); padding lanes too. 64-byte aligned.
  int32_t* flat;
  // a full gene's PearsonFinish terms over all K centred samples, in its
  // order: mean = Sx/K, sd = sqrt(Sxx/K - mean*mean) with 1e-5 for 0.
  // 64-byte aligned.
  DValue* mean;
  DValue* sd;
  DValue* shift;         // per gene (padding 0): its CentringShift, for packing rows
  // per gene (padding 0): the sums of its centred valid values and of their
  // squares, in sample order: PearsonCorr's sums for it in a pair whose
  // other gene misses no sample where it is valid. 64-byte aligned.
  DValue* sum;
  DValue* sumSq;
  int32_t* flatStore;    // own flat, validCount, witnessLanes, mean, sd and shift
  int32_t* countStore;
  int32_t* repeatStore;
  int32_t* witnessStore;
  DValue* statStore;
};

// Lanes the CPU supports best: 16 (AVX-512), 8 (AVX2) or 4 (SSE2).
unsigned BestCorrWidth();
// Whether this CPU runs the kernel of W lanes.
bool CorrWidthRuns(unsigned W);

// The width for the layout of n genes where the CPU's best is W: the widest
// up to W that runs whose padding (a micro tile's NB blocks of W lanes) adds
// no more lanes than there are genes, so that the second copy of the values
// stays within twice their size on a table of few genes and many samples;
// 0, PearsonCorr for every pair, when none does (fewer than 8 genes) or
// when W is 0. Every width gives the same bits.
unsigned CorrLayoutWidth(uint64_t n, unsigned W);

// Null when the genes do not all have the first gene's count (the literal
// path then serves) or when W is not 4, 8 or 16.
CorrLayout* NewCorrLayout(const Gene* genes, uint64_t n, unsigned W, bool centred = true);
void FreeCorrLayout(CorrLayout* layout);

// A good tile height for ForEachCorrTile on this layout: a multiple of the
// micro tile's R, about as many rows as keep their packed values beside one
// column panel in L2 (so each panel is read from memory once per tile and
// from L2 once per R rows). Any height works and gives the same bits; a
// short tile costs a little more memory traffic per pair.
unsigned CorrTileRows(const CorrLayout& layout);

// One thread's working memory for the fast path.
struct CorrScratch {
  DValue* corr;       // R x panelBlocks * W: a micro row group's correlations over one panel
  uint64_t ld;        // its row stride, panelBlocks * W
  // The tile's rows packed, group of R rows after group: sample k of row r
  // of group g at [(g * K + k) * R + r]: the value less the gene's shift
  // or +0.0 where missing,
  // its square, and 1 or 0 for valid or missing.
  DValue* xs;
  DValue* xxs;
  DValue* vs;
  uint64_t capacity;  // rows the packed arrays hold (they grow on demand)
  bool* groupFull;    // per group: every row valid at every sample
  bool* groupFlat;    // per group: every row flat
  UValue* missing;       // per row of the tile, K entries: its missing samples, ascending
  UValue* missingCount;  // per row of the tile: how many
  uint64_t r0;           // first row of the packed tile
  // The masked kernel's copy of the column values of the blocks
  // colFrom <= b < colTo (colFrom a multiple of NB), made once per panel and
  // tile: their squares (+0.0 where missing), as y holds the values, so
  // that every row of the tile adds y*y without multiplying it again; and
  // for fewer than 16 lanes the validity words as lane masks (-1 or 0).
  // 64-byte aligned. They stay valid from tile to tile for the layout whose
  // serial is colOf (0: none yet).
  DValue* colSquares;
  int32_t* colMasks;
  uint64_t colFrom, colTo;
  uint64_t colOf;
  DValue* colSquareStore;  // own colSquares and colMasks
  int32_t* colMaskStore;
};

CorrScratch* NewCorrScratch(const CorrLayout& layout);
void FreeCorrScratch(CorrScratch* scratch);

// Packs the rows r0 <= i < r1 into the scratch (growing it when needed).
void CorrPackTile(const CorrLayout& layout, const Gene* genes, uint64_t r0, uint64_t r1,
                  CorrScratch& scratch);

// scratch.corr[r * ld + (j - b0 * W)] = PearsonCorr(genes[i0 + r], genes[j])
// for r < rows (rows <= R) and the genes j of the blocks b0 <= b < b1
// (b0 a multiple of NB, b1 - b0 <= panelBlocks; 0 for padding genes), after
// CorrPackTile for a tile holding rows i0 .. i0 + rows - 1, i0 - r0 a
// multiple of R.
void CorrTileBlocks(const CorrLayout& layout, const Gene* genes, uint64_t i0, unsigned rows,
                    uint64_t b0, uint64_t b1, CorrScratch& scratch);

// The pairs of the tile of rows r0 <= i < r1 (r1 <= n): for each i, every j
// with i < j < n exactly once, as runs perRun(i, j0, j1, c) with
// c[j - j0] = PearsonCorr(genes[i], genes[j]) for j0 <= j < j1. The runs of
// one row come in ascending j; `c` is valid only during the call.
//
// The columns are swept a panel at a time; the tile's rows pass over each
// panel R at a time, so a panel comes from memory once per tile and stays in
// L2 meanwhile. Runs come panel after panel, the rows of a panel R at a time.
template <class PerRun>
void ForEachCorrTile(const CorrLayout& L, const Gene* genes, uint64_t r0, uint64_t r1,
                     CorrScratch& scratch, PerRun perRun) {
  if (r1 > L.n) r1 = L.n;
  if (r0 >= r1 || r0 + 1 >= L.n) return;  // no pair at all
  CorrPackTile(L, genes, r0, r1, scratch);
  const uint64_t W = L.W, NB = L.NB, PB = L.panelBlocks;
  const uint64_t firstBlock = (r0 + 1) / W;
  for (uint64_t pb0 = firstBlock / PB * PB; pb0 < L.blocks; pb0 += PB) {
    const uint64_t pb1 = pb0 + PB < L.blocks ? pb0 + PB : L.blocks;
    for (uint64_t i0 = r0; i0 < r1; i0 += L.R) {
      if (i0 + 1 >= pb1 * W || i0 + 1 >= L.n) break;  // later rows have no pair here either
      const unsigned rows = static_cast<unsigned>(r1 - i0 < L.R ? r1 - i0 : L.R);
      const uint64_t from = (i0 + 1) / W / NB * NB;
      const uint64_t b0 = from > pb0 ? from : pb0;
      CorrTileBlocks(L, genes, i0, rows, b0, pb1, scratch);
      // a local pointer: the caller's byte stores could alias the scratch's
      const DValue* corr = scratch.corr;
      for (unsigned r = 0; r < rows; ++r) {
        const uint64_t i = i0 + r;
        const uint64_t j0 = i + 1 > b0 * W ? i + 1 : b0 * W;
        const uint64_t j1 = pb1 * W < L.n ? pb1 * W : L.n;
        if (j0 < j1) perRun(i, j0, j1, corr + r * scratch.ld + (j0 - b0 * W));
      }
    }
  }
}

// perPair(j, PearsonCorr(genes[r], genes[j])) for every j, r < j < n, in
// ascending j: the tile of the one row r.
template <class PerPair>
void ForEachCorr(const CorrLayout& L, const Gene* genes, uint64_t r, CorrScratch& scratch,
                 PerPair perPair) {
  ForEachCorrTile(L, genes, r, r + 1, scratch,
                  [&perPair](uint64_t, uint64_t j0, uint64_t j1, const DValue* c) {
                    for (uint64_t j = j0; j < j1; ++j) perPair(j, c[j - j0]);
                  });
}

// The kernels, one per width (defined in the corr_kernel_*.cpp files).
// They use no template of the standard library and no inline function of
// this header: an instance compiled with wide target flags could be picked
// by the linker for the portable code.
void CorrTileBlocks4(const CorrLayout&, const Gene*, uint64_t, unsigned, uint64_t, uint64_t,
                     CorrScratch&);
void CorrTileBlocks8(const CorrLayout&, const Gene*, uint64_t, unsigned, uint64_t, uint64_t,
                     CorrScratch&);
void CorrTileBlocks16(const CorrLayout&, const Gene*, uint64_t, unsigned, uint64_t, uint64_t,
                      CorrScratch&);

}  // namespace vantor
