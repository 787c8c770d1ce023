// The correlation of every pair of genes on a pool of POSIX threads that
// take tiles of consecutive rows on demand: the engine that the programs
// and packages run.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "vantor_libdata.h"
#include "vantor_links.h"

namespace vantor {

// What a pool computes.
struct CorrRun {
  const Gene* genes = nullptr;  // n genes, only read
  uint64_t n = 0;
  UValue threads = 1;           // workers: min(threads, n); 0 counts as 1
  int power = 1;                // soft-threshold power
  DValue threshold = 0.95f;     // hard threshold; a link has |c| > threshold^(1/power)
  unsigned width = 0;           // 0: PearsonCorr for every pair (the reference);
                                // 4, 8 or 16: the fast kernel of that many lanes
  uint64_t tileRows = 0;        // rows per tile; 0: chosen from the genes and the threads
};

// Where a pool's results go; every pointer may be null when not wanted.
struct CorrOutputs {
  CValue* linkCount = nullptr;   // n entries: +1 (8-bit, wrapping) per link of the gene
  DValue* linkWeight = nullptr;  // n entries: +1.0 per link of the gene
  CValue** matrix = nullptr;     // n x n: upper cells, and the soft value below for a link
  bool diagonal = false;         // also 1 on each row's diagonal cell (for a zeroed matrix)
  RowLinks* rows = nullptr;      // n entries, all zero on entry: each row's links
  DValue* correlations = nullptr;  // n x n, row-major: c at (i, j) and (j, i) for i < j;
                                   // the diagonal is left as it is
};

// Where a pool's rows come from, and word of each finished row (its cells
// and links all in place). All are called on the calling thread only.
struct CorrRowSource {
  virtual ~CorrRowSource() {}
  virtual bool Next(uint64_t& row) = 0;  // false when no row is left
  // Rows first .. first+count-1, 1 <= count <= wanted; false when no row is
  // left. By default the consecutive rows that Next gives, up to `wanted`.
  virtual bool NextTile(uint64_t& first, uint64_t& count, uint64_t wanted);
  virtual void Finished(uint64_t /*row*/) {}

 private:
  bool held_ = false;  // a row from Next that did not follow the last tile's
  uint64_t heldRow_ = 0;
};

// Rows 0 .. n-1 in order; the progress line counts the pairs handed out.
struct AllCorrRows : CorrRowSource {
  uint64_t n, next = 0, pairsOut = 0;
  explicit AllCorrRows(uint64_t rows) : n(rows) {}
  bool Next(uint64_t& row) override;
  bool NextTile(uint64_t& first, uint64_t& count, uint64_t wanted) override;
};

// The rows that `source` hands out, a tile of consecutive rows at a time, on
// the run's workers; every row is computed once, so the outputs do not
// depend on the thread count, the tile heights or the width.
void RunCorrPool(const CorrRun& run, CorrRowSource& source, const CorrOutputs& outputs);

// The rows of the next tile when rows `next` .. n-1 are left for `workers`
// workers: about 1/(4 workers) of the pairs left, at most `most` rows (and
// more rows only to reach a few thousand pairs), at least 1.
uint64_t CorrTileHeight(uint64_t n, uint64_t next, uint64_t workers, uint64_t most);

// The tallest tile worth handing out to the kernel of `width` lanes where
// its layout is not at hand (CorrTileRows gives the layout's own).
uint64_t CorrTileRowsMost(unsigned width);

// Thread creation, replaceable so that tests can make it fail.
typedef int (*ThreadCreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
extern ThreadCreateFn corrThreadCreate;

}  // namespace vantor
