// The soft-threshold scan: for a list of powers, every gene's connectivity
// (the sum of its adjacencies) and the scale-free fit of the connectivities;
// for a list of hard thresholds, the links and linked genes that cecalc
// would write at each power. One more sink of the correlation pool: no
// n x n matrix, memory n x powers.
//
// Exactness: each adjacency is rounded once to a multiple of 2^-96 and the
// sums are integers, so a gene's connectivity does not depend on the
// threads, the tiles, the kernel width or the ranks that added its pairs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantor_corr_pool.h"

namespace vantor {

// How a correlation r becomes the base of an adjacency base^power:
// unsigned |r|, signed (1 + r) / 2, hybrid r for r > 0 and else 0.
enum class NetworkType { kUnsigned, kSigned, kHybrid };

// "unsigned", "signed", "hybrid".
const char* NetworkTypeName(NetworkType network);
// The type a name gives (exactly one of those names); false for none.
bool NetworkTypeOf(const char* name, NetworkType& network);

// What a scan asks for.
struct ScanGrid {
  std::vector<int> powers;          // ascending, distinct, each 1 .. kScanMaxPower
  std::vector<DValue> thresholds;   // ascending, distinct, each in (0, 1]
  NetworkType network = NetworkType::kUnsigned;
  unsigned breaks = 10;             // bins of the fit, at least 2
  double rsquaredCut = 0.85;        // the fit a suggested power must reach

  // 1 to 10, then 12 to 20 by 2; 0.50 to 0.95 by 0.05 (as DValue).
  static ScanGrid Defaults();
};

const int kScanMaxPower = 100;
// The most bins of a fit: cescan's --breaks= and the packages take no more.
const int kScanMostBreaks = 100000;

// The fixed-point unit of the sums: an adjacency counts as
// round(a * 2^96) units (ties to even). Fine enough that a connectivity of
// tiny adjacencies (high powers of weak correlations) keeps its digits:
// each term is within 2^-97 of its adjacency.
const int kScanFractionBits = 96;

// What a scan gathers from the pairs of some rows. Parts gathered from any
// split of the rows (threads, ranks) Add up to the same whole.
struct ScanTallies {
  uint64_t n = 0;
  std::vector<int> powers;
  // the distinct cuts CorrCut(threshold, power) of the grid, ascending
  std::vector<DValue> cuts;
  // n x powers.size(), gene-major: gene i's connectivity at powers[p] in
  // units of 2^-kScanFractionBits at [i * powers.size() + p]
  std::vector<unsigned __int128> k;
  // per gene, the largest |r| of its pairs (-1 while none; a NaN r is
  // never the largest): it links at a cut below it and at no other
  std::vector<DValue> largest;
  // per cut, the pairs with |r| > cut
  std::vector<uint64_t> pairsOver;

  // Empty tallies for n genes and the grid (every k 0, every largest -1).
  static ScanTallies For(uint64_t n, const ScanGrid& grid);
  // Adds the tallies of other rows of the same table and grid.
  void Add(const ScanTallies& other);
  // Gene i's connectivity at powers[p], rounded once to double.
  double Connectivity(uint64_t i, size_t p) const;
};

// The sizes of the scan's windows, a worker's column sums: a window of every
// column where it takes at most `wholeBytes` (then added to the tallies once
// per worker, or when a column holds 4096 terms); else one of `columns`
// (more where a panel of the tiles is wider, so that a tile's rows pass
// over one panel within one window) that moves along. Tests narrow them to
// have windows move on small tables.
struct ScanWindowSizes {
  uint64_t wholeBytes = uint64_t{16} << 20;
  uint64_t columns = 2048;
};
extern ScanWindowSizes scanWindowSizes;

// The pool's sink of a scan: the tallies of the pairs it is given, into
// `tallies` (made by ScanTallies::For for the run's n and `grid`). Memory
// beside the tallies, per worker: a window of 16 bytes a power and column
// (see ScanWindowSizes).
class ScanSink : public CorrSink {
 public:
  ScanSink(const ScanGrid& grid, ScanTallies& tallies);
  ~ScanSink() override;
  ScanSink(const ScanSink&) = delete;
  ScanSink& operator=(const ScanSink&) = delete;
  std::unique_ptr<CorrTileSink> ForWorker(const CorrRun& run) override;

  class Part;
  struct CutSlots;
 private:
  friend class Part;
  const ScanGrid& grid_;
  ScanTallies& tallies_;
  std::vector<std::unique_ptr<std::mutex>> stripes_;  // guard stripes of genes in `tallies_`
  std::unique_ptr<const CutSlots> cutSlots_;          // made once, read by every part
  uint64_t parts_ = 0;                                 // made so far, on the calling thread
};

// The scale-free fit and summary of the connectivities at one power.
struct FitRow {
  int power = 0;
  double rsquared = 0;          // SFT.R.sq: R^2 of log10(p + 1e-9) on log10(k)
  double slope = 0;
  double truncatedRsquared = 0; // adjusted R^2 with k as a second term
  double meanK = 0, medianK = 0, maxK = 0;
  double density = 0, centralization = 0, heterogeneity = 0;
};

// The links at one (power, threshold).
struct CutRow {
  int power = 0;
  DValue threshold = 0;
  DValue cut = 0;               // CorrCut(threshold, power)
  uint64_t links = 0;           // pairs with |r| > cut: the lines of cecalc's link list
  uint64_t linkedGenes = 0;     // genes with a link: the rows of its filtered table
};

struct ScanResult {
  std::vector<FitRow> fit;      // one per power, ascending
  std::vector<CutRow> cuts;     // power-major, thresholds ascending within a power
  int suggested = 0;            // the lowest power with R^2 >= the cut and slope < 0; 0: none
};

// Whether a pair has a correlation: at least three joint samples, over
// which neither gene is constant (PearsonCorr's rule, on the values given).
bool PairDefined(const Gene* a, const Gene* b);

// The fit of n connectivities k (any order) into `breaks` bins, as R's
// cut(k, breaks) bins them.
FitRow ScaleFreeFit(const double* k, uint64_t n, unsigned breaks);

// The fit rows, the links table and the suggestion of complete tallies.
ScanResult SummarizeScan(const ScanTallies& tallies, const ScanGrid& grid);

// The whole scan of `run` (its genes, threads, method, width, stop; its
// power and threshold unused): the tallies of every pair on the pool, then
// their summary. Throws std::bad_alloc. A stopped run returns what it has.
ScanResult ScanNetwork(const CorrRun& run, const ScanGrid& grid);

}  // namespace vantor
