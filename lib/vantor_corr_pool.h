// The correlation of every pair of genes on a pool of POSIX threads that
// take tiles of consecutive rows on demand: the engine that the programs
// and packages run. A run is described by a CorrRun; its rows come from a
// CorrRowSource; what it produces goes to sinks, each of which receives the
// pairs of every finished tile.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "vantor_libdata.h"
#include "vantor_links.h"

namespace vantor {

// What is correlated: the values themselves, each gene's ranks over its
// own valid values (RankGene), or each gene's biweight-weighted deviations
// from its median (the biweight midcorrelation), which the engine takes
// before the kernels.
enum class CorrMethod { kPearson, kSpearman, kBicor };

// "pearson", "spearman", "bicor": the names users give and read.
const char* CorrMethodName(CorrMethod method);
// The method a name gives (exactly one of those names); false for none.
bool CorrMethodOf(const char* name, CorrMethod& method);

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
  CorrMethod method = CorrMethod::kPearson;
  // bicor: the largest share of a gene's values on either side of its
  // median that the weights may drop (1: no limit)
  double maxPOutliers = 1.0;
  // once set, no further tile starts and the call returns early, its sinks
  // holding the tiles finished so far
  const std::atomic<bool>* stop = nullptr;

  // Pearson with the CPU's best kernel.
  static CorrRun For(const Gene* genes, uint64_t n, UValue threads, int power, DValue threshold);
};

// One worker's part of a sink: the pairs of each tile it computes, on its
// own thread. Pairs(i, j0, j1, c) gives c[j - j0], the correlation of
// genes i and j, for j0 <= j < j1; a tile's runs of one row come in
// ascending j, and every pair i < j of the tile's rows comes exactly once.
// `c` is valid only during the call.
class CorrTileSink {
 public:
  virtual ~CorrTileSink() {}
  virtual void Start(uint64_t /*r0*/, uint64_t /*r1*/) {}
  virtual void Pairs(uint64_t i, uint64_t j0, uint64_t j1, const DValue* c) = 0;
  // The tile of rows r0 .. r1-1 is complete. May throw std::bad_alloc,
  // which ends the run: the pool stops and throws it on the calling thread.
  virtual void Finish(uint64_t /*r0*/, uint64_t /*r1*/) {}
  // The worker takes no further tile; on its own thread, once. Only the
  // tiled pool's worker threads call it (not tiles run on the calling
  // thread, nor the reference row pool): a part must not rely on it for
  // what it owes, since its destructor comes in any case.
  virtual void Done() {}
};

// Where a run's results go. ForWorker is called on the calling thread for
// every worker before any starts, once the pool's own memory is taken; `run`
// is the run as the pool computes it (its genes those the kernels read, its
// width the one in use: 0 for PearsonCorr per pair). A part serves all its
// worker's tiles and is destroyed on the calling thread once every worker
// is joined: what a sink gathers across tiles (a sum per gene, say) its
// parts keep in storage the sink owns, read once the call returns.
class CorrSink {
 public:
  virtual ~CorrSink() {}
  virtual std::unique_ptr<CorrTileSink> ForWorker(const CorrRun& run) = 0;
};

typedef std::vector<CorrSink*> CorrSinks;

// Each row's links into rows[0 .. n-1] (all zero on entry), every link of
// the cut |c| > threshold^(1/power) with its upper cell. All rows' links
// together stay within what the machine has when the pool starts, less an
// eighth for the writers: beyond it, the run ends with std::bad_alloc. One
// sink serves one run.
class CorrLinksSink : public CorrSink {
 public:
  explicit CorrLinksSink(RowLinks* rows) : rows_(rows) {}
  std::unique_ptr<CorrTileSink> ForWorker(const CorrRun& run) override;

 private:
  class Part;
  RowLinks* rows_;
  std::atomic<uint64_t> bytes_{0};  // what every row's links take so far
  uint64_t budget_ = 0;
  bool begun_ = false;
};

// Per gene, +1 (8-bit, wrapping) to linkCount and +1.0f to linkTally for
// each of its links; either array may be null. Each is updated under a
// mutex once per tile: the caller's own, or one of the sink's when null.
class CorrTallySink : public CorrSink {
 public:
  CorrTallySink(CValue* linkCount, DValue* linkTally, pthread_mutex_t* countLock = nullptr,
                pthread_mutex_t* tallyLock = nullptr);
  ~CorrTallySink() override;
  CorrTallySink(const CorrTallySink&) = delete;
  CorrTallySink& operator=(const CorrTallySink&) = delete;
  std::unique_ptr<CorrTileSink> ForWorker(const CorrRun& run) override;

 private:
  class Part;
  CValue* count_;
  DValue* tally_;
  pthread_mutex_t* countLock_;
  pthread_mutex_t* tallyLock_;
  pthread_mutex_t ownLocks_[2];
};

// The matrix's upper cells, the soft value below for a link (1 where it
// rounds to 0, so that the writers see the link), and with `diagonal` 1 on
// each row's diagonal cell.
class CorrMatrixSink : public CorrSink {
 public:
  CorrMatrixSink(CValue** matrix, bool diagonal) : matrix_(matrix), diagonal_(diagonal) {}
  std::unique_ptr<CorrTileSink> ForWorker(const CorrRun& run) override;

 private:
  class Part;
  CValue** matrix_;
  bool diagonal_;
};

// n x n, row-major: c at (i, j) and (j, i) for i < j; the diagonal is left
// as it is.
class CorrValuesSink : public CorrSink {
 public:
  explicit CorrValuesSink(DValue* values) : values_(values) {}
  std::unique_ptr<CorrTileSink> ForWorker(const CorrRun& run) override;

 private:
  class Part;
  DValue* values_;
};

// Where a pool's rows come from, and word of each finished row (its sinks'
// tiles all finished). All are called on the calling thread only.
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

// Rows 0 .. n-1 in order until `stop` is set; the progress line counts the
// pairs handed out.
struct AllCorrRows : CorrRowSource {
  uint64_t n, next = 0, pairsOut = 0;
  const std::atomic<bool>* stop;
  explicit AllCorrRows(uint64_t rows, const std::atomic<bool>* stopFlag = nullptr)
      : n(rows), stop(stopFlag) {}
  bool Next(uint64_t& row) override;
  bool NextTile(uint64_t& first, uint64_t& count, uint64_t wanted) override;
};

// The rows that `source` hands out, a tile of consecutive rows at a time, on
// the run's workers; every row is computed once, so what the sinks receive
// does not depend on the thread count, the tile heights or the width.
void RunCorrPool(const CorrRun& run, CorrRowSource& source, const CorrSinks& sinks);
// Rows 0 .. n-1, until run.stop is set.
void RunCorrPool(const CorrRun& run, const CorrSinks& sinks);

// Every pair's correlation by `method` into `values` (n x n, row-major, c
// at (i, j) and (j, i); the diagonal left as it is) on `threads` workers,
// until `stop` is set: the packages' correlation matrix.
void CorrelationMatrix(const Gene* genes, uint64_t n, UValue threads, CorrMethod method,
                       double maxPOutliers, const std::atomic<bool>* stop, DValue* values);

// The rows of the next tile when rows `next` .. n-1 are left for `workers`
// workers: about 1/(4 workers) of the pairs left, at most `most` rows (and
// more rows only to reach a few thousand pairs), at least 1.
uint64_t CorrTileHeight(uint64_t n, uint64_t next, uint64_t workers, uint64_t most);

// The tallest tile worth handing out to the kernel of `width` lanes where
// its layout is not at hand (CorrTileRows gives the layout's own).
uint64_t CorrTileRowsMost(unsigned width);

}  // namespace vantor
